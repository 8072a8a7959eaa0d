// ---------------------------------------------------------------------------------------------
// Start-up, sign-in and sign-out
// ---------------------------------------------------------------------------------------------

// The sign-in prompt and the browser sign-in.
const signIn = {
  redirecting: false,        // a browser sign-in is under way
  deferred: false,           // the user said "Später"; only an explicit request asks again
  screen: 'login',           // login | register, for the prompt's button
  closedForHandoff: false,   // the prompt was closed by us for the hand-off, not by the user
};

async function init() {
  try {
    const user = await page.store.user();
    if (!user) {
      showSignedOut();
      login();
      return;
    }
    signIn.deferred = false;
    showUser(user);
    Promise.resolve()
      .then(() => KestoAppearance.refreshIcons())
      .catch(() => {})
      .finally(() => {
        if (model.loaded && !anyDialogOpen()) render();
      });
    model.data = normalizeData(await page.store.load());
    model.loaded = true;
    // render() enables "Neuer Eintrag" and "Ordner erstellen" as the view allows (no personal
    // folder from a shared view), whatever redraws it later.
    render();
    $('auth-links').hidden = true;
    $('empty-action').hidden = false;
    // Signed-out and unreachable states leave their own hint in the footer.
    $('storage-note').textContent = 'Vertrauliche Werte werden erst in der Detailansicht geladen.';
  } catch (error) {
    // Signed out while this was loading: the signed-out page stays as it is.
    if (signIn.redirecting || (error && error.sessionEnded)) return;
    if (error && error.status === 401) {
      showSignedOut();
      login();
      return;
    }
    showUnreachable(error);
  }
}

// "Erneut versuchen" on a page that could not load: a stored session that could not be read (a
// locked keyring whose unlock was refused or timed out) is read again first, instead of failing
// again at once for the rest of the page's life.
function retryStart() {
  KestoAuth.retry();
  return init();
}

// The page is shown in the task after the stored session was read, once its first request has
// left (see "starting" in the theme); should the host never answer, a second is the longest wait.
function revealWhenSessionRead() {
  const reveal = () => document.documentElement.classList.remove('starting');
  const fallback = setTimeout(reveal, 1000);
  Promise.resolve(KestoAuth.ready).catch(() => {}).then(() => setTimeout(() => {
    clearTimeout(fallback);
    reveal();
  }, 0));
}

// The list as the store hands it out, with the two lists guaranteed to exist.
function normalizeData(value) {
  const next = value && typeof value === 'object' ? value : {};
  return {
    ...next,
    folders: Array.isArray(next.folders) ? next.folders : [],
    entries: Array.isArray(next.entries) ? next.entries : [],
  };
}

function showEmptyState(heading, message) {
  const empty = $('empty-state');
  empty.querySelector('h3').textContent = heading;
  $('empty-message').textContent = message;
  empty.hidden = false;
}

function showUnreachable(error) {
  views.unreachableShown = true;
  stopPlacingCards();
  $('entries').replaceChildren();
  $('result-count').textContent = '';
  showEmptyState('Dein Kesto ist gerade nicht erreichbar.',
    messageOf(error, 'Der Kesto-Server antwortet nicht.'));
  $('empty-action').textContent = 'Erneut versuchen';
  $('empty-action').hidden = false;
  $('auth-links').hidden = true;
  $('new-entry').disabled = true;
  $('add-folder').disabled = true;
  $('storage-note').textContent = 'Keine Verbindung zum Kesto-Server. Bitte neu laden.';
}

function showUser(user) {
  $('logout').hidden = false;
  model.currentUser = user;
  views.showCreateEntry = readTilePreference(user);
  const name = user.username || user.name || 'Mein Konto';
  const initial = firstCharacter(String(user.username || user.name || 'Kesto')).toLocaleUpperCase('de');
  $('account-name').textContent = name;
  document.querySelector('#account .avatar').textContent = initial;
  $('account-status').textContent = 'Einstellungen öffnen';
}

// The first character as a reader sees it (an emoji with its modifiers, a letter with its accent).
function firstCharacter(text) {
  // A printable ASCII character followed by ASCII (or nothing) stands alone; only other text
  // needs the segmenter, whose first use loads the engine's break rules (tens of milliseconds).
  if (/^[\x20-\x7e](?:[\x00-\x7f]|$)/.test(text)) return text[0];
  if (typeof Intl.Segmenter === 'function') {
    const first = new Intl.Segmenter('de', { granularity: 'grapheme' }).segment(text)[Symbol.iterator]().next();
    return first.done ? '' : first.value.segment;
  }
  return Array.from(text)[0] || '';
}

function forgetData() {
  model.data = { folders: [], entries: [] };
  stopPlacingCards();
  cardCache.clear();
  model.currentUser = null;
  model.loaded = false;
}

function clearPage() {
  $('entries').replaceChildren();
  $('folder-tree').replaceChildren();
  $('folder-cards').replaceChildren();
  $('folder-section').hidden = true;
  $('breadcrumbs').replaceChildren();
  $('result-count').textContent = '';
}

function showSignedOut() {
  forgetData();
  clearPage();
  // A stored sign-in that cannot be used is the reason the user is asked again: say so.
  const problem = KestoAuth.storedProblem();
  showEmptyState('Bitte melde dich an.', problem
    ? `${problem} Über „Anmelden“ kannst du dich erneut anmelden.`
    : 'Über „Anmelden“ kannst du jederzeit zur Anmeldung wechseln.');
  $('auth-links').hidden = false;
  $('empty-action').hidden = true;
  $('new-entry').disabled = true;
  $('add-folder').disabled = true;
  $('account-name').textContent = 'Dein Konto';
  $('account-status').textContent = 'Mit Konto anmelden';
  document.querySelector('#account .avatar').textContent = 'K';
  $('logout').hidden = true;
  for (const id of ['all-count', 'favorite-count', 'shared-count']) $(id).textContent = '0';
  $('storage-note').textContent = 'Zum Laden und Synchronisieren bitte anmelden.';
}

// The prompt has closed. Unless that was the hand-off, the user has dismissed it. This is noted
// from the dialog's open attribute, not its close event: that event comes as a later task, and a
// second call for the prompt in between (a 401, a refresh) would open it again.
function promptClosed() {
  if (!signIn.redirecting && !signIn.closedForHandoff) signIn.deferred = true;
  signIn.closedForHandoff = false;
}

function login(screen = 'login', explicit = false) {
  // A close of the prompt earlier in this task is not yet noted; note it now.
  if (page.dialogWatch) noteDialogChanges(page.dialogWatch.takeRecords());
  if (document.hidden) return;
  if (signIn.redirecting) {
    // The browser may have been closed on the way; a request of the user's own gets an answer.
    if (explicit) toast('Eine Anmeldung läuft bereits.');
    return;
  }
  if (signIn.deferred && !explicit) return;
  signIn.screen = screen === 'register' ? 'register' : 'login';
  const register = signIn.screen === 'register';
  $('login-prompt-title').textContent = register ? 'Konto erstellen' : 'Bei Kesto anmelden';
  $('login-prompt-continue').textContent = register ? 'Zur Registrierung' : 'Zur Anmeldung';
  const problem = KestoAuth.storedProblem();
  $('login-prompt-message').textContent = (problem ? problem + ' ' : '')
    + 'Zum Laden und Synchronisieren deiner Daten ist eine '
    + 'Anmeldung erforderlich. Dafür wird dein Browser geöffnet. Möchtest du fortfahren?';
  // The prompt is modal; the narrow window's sidebar overlay must not stay open beneath it.
  if ($('sidebar').classList.contains('open')) closeSidebar();
  showModal($('login-prompt'));
}

async function startLogin(screen) {
  // A browser sign-in is never launched while the window sits in the tray.
  if (document.hidden) return;
  if (signIn.redirecting) {
    toast('Eine Anmeldung läuft bereits.');
    return;
  }
  signIn.redirecting = true;
  // Closing the prompt for the hand-off is not the user dismissing it. The closing is noted a
  // moment after this call (promptClosed), possibly after a quick failure has cleared `redirecting`.
  if ($('login-prompt').open) signIn.closedForHandoff = true;
  closeAllDialogs();
  const heldBefore = KestoAuth.token();
  try {
    await KestoAuth.login(typeof screen === 'string' ? screen : 'login');
  } catch (error) {
    signIn.redirecting = false;
    // The server signed the user in, but the credential store could not keep the session (a
    // locked keyring whose unlock was refused, no keyring at all). The session is held for this
    // run: show it now, and say that it ends with the app, instead of a signed-out page that the
    // next refresh would quietly turn into a signed-in one.
    const held = KestoAuth.token();
    if (held && held !== heldBefore) {
      toast(`${messageOf(error, 'Die Anmeldung konnte nicht gespeichert werden.')} `
        + 'Die Anmeldung gilt nur bis zum Beenden der App.');
      init();
      return;
    }
    toast(messageOf(error, 'Die Anmeldung ist fehlgeschlagen.'));
    return;
  }
  signIn.redirecting = false;
  init();
}

// Signing out deletes the offline copy with its queue: changes not yet sent would be lost
// without a word. With any pending, the user is asked first and told how many; with none,
// signing out stays one click.
function pendingChanges() {
  const status = page.store.offlineStatus();
  return status && Number.isInteger(status.pending) ? status.pending : 0;
}

function askLogout(count) {
  $('logout-message').textContent = count === 1
    ? 'Eine Offline-Änderung wurde noch nicht übertragen. Sie geht beim Abmelden verloren.'
    : `${count} Offline-Änderungen wurden noch nicht übertragen. Sie gehen beim Abmelden verloren.`;
  showModal($('logout-dialog'));
}

function confirmLogout() {
  $('logout-dialog').close();
  return logout(true);
}

async function logout(confirmed = false) {
  const button = $('logout');
  closeSidebar();
  const count = pendingChanges();
  if (count > 0 && confirmed !== true) {
    askLogout(count);
    return;
  }
  button.disabled = true;
  const signedOut = () => {
    forgetData();
    closeAllDialogs();
    clearPage();
    showSignedOut();
    login('login', true);
  };
  try {
    await page.store.logout();
    signedOut();
  } catch (error) {
    // The server could not be told, but the session may be gone here all the same: then the page
    // must not go on showing the data as if still signed in.
    if (!KestoAuth.token()) signedOut();
    toast(messageOf(error, 'Abmelden ist fehlgeschlagen.'));
  } finally {
    button.disabled = false;
  }
}
