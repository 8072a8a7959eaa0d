// Main module of the page: views, dialogs and start-up. It offers nothing to other scripts;
// they reach it only through window events.
(() => {
  'use strict';

  // ---------------------------------------------------------------------------------------------
  // State (in memory only; lost on reload)
  // ---------------------------------------------------------------------------------------------

  let data = { folders: [], entries: [] };
  let loaded = false;
  let currentUser = null;
  let view = 'all';                 // all | favorites | shared | folder
  let folderId = null;
  let filter = 'all';               // all | password | kv | text
  let includeSubfolders = false;
  let showCreateEntry = false;
  let manualEntryLayout = false;
  let desktopSidebarCollapsed = false;
  let collapsed = new Set();
  let editingId = null;
  let editingFolderId = null;
  let pendingFolderDelete = null;
  let folderDeleteBusy = false;
  let formBaselines = new Map();
  let discardTarget = null;
  let pendingDelete = null;
  let detailRequest = 0;
  let currentDetailEntry = null;
  let currentDetailId = null;
  let detailValues = [];
  let pendingUnlock = null;
  let securitySettings = null;
  let redirecting = false;
  let loginDeferred = false;
  let loginScreen = 'login';
  let toastTimer = null;
  let sidebarScrollY = null;
  let promptClosedForHandoff = false;

  // ---------------------------------------------------------------------------------------------
  // Elements and small helpers
  // ---------------------------------------------------------------------------------------------

  const $ = (id) => document.getElementById(id);
  let store = null;
  let toastEl = null;

  const narrowQuery = window.matchMedia('(max-width: 720px)');
  const wideQuery = window.matchMedia('(min-width: 721px)');

  const collator = new Intl.Collator('de');
  const lower = (value) => String(value ?? '').toLocaleLowerCase('de');

  function escapeHtml(value) {
    return String(value ?? '').replace(/[&<>"']/g, (c) => ({
      '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
    })[c]);
  }

  // Inline glyph from the sprite; "star" is the mask-drawn star.
  function glyph(name) {
    if (name === 'star') return '<span class="asset-star" aria-hidden="true"></span>';
    return `<svg class="icon" aria-hidden="true"><use href="#i-${escapeHtml(name)}"></use></svg>`;
  }

  function openDialogs() {
    return [...document.querySelectorAll('dialog[open]')];
  }

  function anyDialogOpen() {
    return openDialogs().length > 0;
  }

  // Closes every open dialog at once, without asking about unsaved changes.
  function closeAllDialogs() {
    for (const dialog of openDialogs().reverse()) dialog.close();
  }

  function showModal(dialog) {
    if (dialog && !dialog.open) dialog.showModal();
  }

  // ---------------------------------------------------------------------------------------------
  // Toast
  // ---------------------------------------------------------------------------------------------

  const SUFFIX_WORDS = ['gespeichert', 'erstellt', 'gelöscht'];

  function pendingChanges() {
    try {
      const status = store && typeof store.offlineStatus === 'function' ? store.offlineStatus() : null;
      return status && Number(status.pending) > 0 ? Number(status.pending) : 0;
    } catch {
      return 0;
    }
  }

  function toast(message) {
    let text = String(message ?? '');
    if (SUFFIX_WORDS.some((word) => text.includes(word)) && pendingChanges() > 0) {
      text += ' Lokal gespeichert · Übertragung ausstehend.';
    }
    clearTimeout(toastTimer);
    toastTimer = null;
    closeToastPopover();
    // The toast lives in the topmost modal so that it stays above its blurred backdrop.
    const dialogs = openDialogs();
    const host = dialogs.length ? dialogs[dialogs.length - 1] : document.body;
    if (toastEl.parentElement !== host) host.append(toastEl);
    toastEl.textContent = text;
    toastEl.hidden = false;
    try { toastEl.showPopover(); } catch { /* already open or unsupported */ }
    toastTimer = setTimeout(hideToast, 3500);
  }

  function closeToastPopover() {
    try {
      if (toastEl.matches(':popover-open')) toastEl.hidePopover();
    } catch { /* popovers unsupported */ }
  }

  function hideToast() {
    clearTimeout(toastTimer);
    toastTimer = null;
    closeToastPopover();
    toastEl.hidden = true;
    if (toastEl.parentElement !== document.body || document.body.lastElementChild !== toastEl) {
      document.body.append(toastEl);
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Data helpers
  // ---------------------------------------------------------------------------------------------

  const typeNames = { password: 'Passwort', kv: 'Key / Value', text: 'Freitext' };

  function pathFor(id) {
    return [];
  }

  function folderName(id) {
    return 'Ohne Ordner';
  }

  function ownEntries() {
    return data.entries.filter((entry) => !entry.sharedBy);
  }

  function activeGroup() {
    return null;
  }

  function inFolder(entry, id) {
    return false;
  }

  function dateText(value) {
    return 'Unbekannt';
  }

  // ---------------------------------------------------------------------------------------------
  // Views: counts, tree, cards, list
  // ---------------------------------------------------------------------------------------------

  function render() {
  }

  function renderTree() {
  }

  function navigate(nextView, id = null) {
  }

  function emptyAction() {
  }

  function toggleBranch(id) {
  }

  function onKeydown(event) {
  }

  // ---------------------------------------------------------------------------------------------
  // Layout and sidebar
  // ---------------------------------------------------------------------------------------------

  function setEntryLayout(list) {
  }

  function openSidebar() {
  }

  function closeSidebar() {
  }

  function toggleMenu() {
  }

  // ---------------------------------------------------------------------------------------------
  // Entry detail
  // ---------------------------------------------------------------------------------------------

  async function openDetail(id) {
  }

  function detailField(label, value, secret, index, link) {
    return '';
  }

  async function favorite(id) {
  }

  function clearSecretViews() {
  }

  function revealValue(button) {
  }

  async function copyValue(button) {
  }

  function editFromDetail() {
  }

  function askDeleteEntry() {
  }

  async function confirmDeleteEntry() {
  }

  // Form handlers and dialog listeners of the detail and the unlock dialog.
  function wireDetail() {
  }

  // ---------------------------------------------------------------------------------------------
  // Entry and folder editors
  // ---------------------------------------------------------------------------------------------

  function openEditor(entry) {
  }

  function openFolderEditor(folder) {
  }

  function typeChanged() {
  }

  function addPair(pair) {
  }

  function removePair(button) {
  }

  function toggleEditorReveal() {
  }

  function options(selected, groupId, exclude) {
  }

  function normalizeWebsite(value) {
    return null;
  }

  function formSnapshot(dialog) {
    return '';
  }

  // The one road to closing a dialog on the user's request (buttons, Escape, backdrop).
  function requestClose(dialog) {
    if (dialog && dialog.open) dialog.close();
  }

  function discardChanges() {
  }

  function askDeleteFolder() {
  }

  async function confirmDeleteFolder() {
  }

  // True while an open dialog has changes that would be lost (unload guard).
  function hasUnsavedChanges() {
    return false;
  }

  // Form handlers, the closing protocol's listeners per dialog and the type select.
  function wireEditors() {
  }

  // ---------------------------------------------------------------------------------------------
  // Account and security settings
  // ---------------------------------------------------------------------------------------------

  async function openSettings() {
  }

  async function lockSecrets() {
  }

  // Reads the tile preference of the user shown; off when missing or unreadable.
  function readTilePreference(user) {
    return false;
  }

  // Handlers of the settings dialog: tile box, security form, close.
  function wireSettings() {
  }

  // ---------------------------------------------------------------------------------------------
  // Start-up, sign-in and sign-out
  // ---------------------------------------------------------------------------------------------

  async function init() {
    try {
      const user = await store.user();
      if (!user) {
        showSignedOut();
        login();
        return;
      }
      loginDeferred = false;
      showUser(user);
      Promise.resolve()
        .then(() => KestoAppearance.refreshIcons())
        .catch(() => {})
        .finally(() => {
          if (loaded && !anyDialogOpen()) render();
        });
      data = normalizeData(await store.load());
      loaded = true;
      render();
      $('new-entry').disabled = false;
      $('add-folder').disabled = false;
      $('auth-links').hidden = true;
      $('empty-action').hidden = false;
    } catch (error) {
      if (redirecting) return;
      if (error && error.status === 401) {
        showSignedOut();
        login();
        return;
      }
      showUnreachable(error);
    }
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
    $('entries').replaceChildren();
    $('result-count').textContent = '';
    showEmptyState('Dein Kesto ist gerade nicht erreichbar.',
      (error && error.message) || 'Der Kesto-Server antwortet nicht.');
    $('empty-action').textContent = 'Erneut versuchen';
    $('empty-action').hidden = false;
    $('auth-links').hidden = true;
    $('new-entry').disabled = true;
    $('add-folder').disabled = true;
    $('storage-note').textContent = 'Keine Verbindung zum Kesto-Server. Bitte neu laden.';
  }

  function showUser(user) {
    $('logout').hidden = false;
    currentUser = user;
    showCreateEntry = readTilePreference(user);
    const name = user.username || user.name || 'Mein Konto';
    const initial = String(user.username || user.name || 'Kesto').charAt(0).toLocaleUpperCase('de');
    $('account-name').textContent = name;
    document.querySelector('#account .avatar').textContent = initial;
    $('account-status').textContent = 'Einstellungen öffnen';
  }

  function forgetData() {
    data = { folders: [], entries: [] };
    currentUser = null;
    loaded = false;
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
    showEmptyState('Bitte melde dich an.',
      'Über „Anmelden“ kannst du jederzeit zur Anmeldung wechseln.');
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

  function login(screen = 'login', explicit = false) {
    if (document.hidden || redirecting) return;
    if (loginDeferred && !explicit) return;
    loginScreen = screen === 'register' ? 'register' : 'login';
    const register = loginScreen === 'register';
    $('login-prompt-title').textContent = register ? 'Konto erstellen' : 'Bei Kesto anmelden';
    $('login-prompt-continue').textContent = register ? 'Zur Registrierung' : 'Zur Anmeldung';
    $('login-prompt-message').textContent = 'Zum Laden und Synchronisieren deiner Daten ist eine '
      + 'Anmeldung erforderlich. Dafür wird dein Browser geöffnet. Möchtest du fortfahren?';
    showModal($('login-prompt'));
  }

  async function startLogin(screen) {
    // A browser sign-in is never launched while the window sits in the tray.
    if (document.hidden) return;
    if (redirecting) return;
    redirecting = true;
    // Closing the prompt for the hand-off is not the user dismissing it. The close event
    // arrives later than this call, possibly after a quick failure has cleared `redirecting`.
    if ($('login-prompt').open) promptClosedForHandoff = true;
    closeAllDialogs();
    try {
      await KestoAuth.login(typeof screen === 'string' ? screen : 'login');
    } catch (error) {
      redirecting = false;
      toast((error && error.message) || 'Die Anmeldung ist fehlgeschlagen.');
      return;
    }
    redirecting = false;
    init();
  }

  async function logout() {
    const button = $('logout');
    closeSidebar();
    button.disabled = true;
    try {
      await store.logout();
      forgetData();
      closeAllDialogs();
      clearPage();
      showSignedOut();
      login('login', true);
    } catch (error) {
      toast((error && error.message) || 'Abmelden ist fehlgeschlagen.');
    } finally {
      button.disabled = false;
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Click dispatcher
  // ---------------------------------------------------------------------------------------------

  function onClick(event) {
    const target = event.target instanceof Element ? event.target : null;
    const button = target ? target.closest('button') : null;
    if (!button || button.disabled) return;
    const run = (action) => {
      try {
        const result = action();
        if (result && typeof result.then === 'function') result.catch(showError);
      } catch (error) {
        showError(error);
      }
    };
    const ds = button.dataset;
    const id = button.id;

    if (ds.close !== undefined) return run(() => requestClose($(ds.close)));
    if (ds.editFolder !== undefined) {
      return run(() => openFolderEditor(data.folders.find((f) => f.id === ds.editFolder)));
    }
    if (id === 'discard-changes') return run(discardChanges);
    if (ds.view !== undefined) return run(() => navigate(ds.view));
    if (ds.folder !== undefined) return run(() => navigate('folder', ds.folder));
    if (ds.collapse !== undefined) return run(() => toggleBranch(ds.collapse));
    if (ds.open !== undefined) return run(() => openDetail(ds.open));
    if (ds.favorite !== undefined) {
      return run(async () => {
        button.disabled = true;
        try {
          await favorite(ds.favorite);
        } finally {
          button.disabled = false;
        }
      });
    }
    if (ds.filter !== undefined) {
      return run(() => {
        filter = ds.filter;
        render();
      });
    }

    if (ds.reveal !== undefined) run(() => revealValue(button));
    if (ds.copy !== undefined) run(() => copyValue(button));
    if (id === 'new-entry' || id === 'create-entry') run(() => openEditor());
    if (id === 'account') run(openSettings);
    if (id === 'logout') run(logout);
    if (id === 'lock-secrets') run(lockSecrets);
    if (id === 'edit-entry') run(editFromDetail);
    if (id === 'detail-favorite') run(() => favorite(currentDetailId));
    if (id === 'delete-entry') run(askDeleteEntry);
    if (id === 'delete-folder') run(askDeleteFolder);
    if (id === 'confirm-folder-delete') run(confirmDeleteFolder);
    if (id === 'confirm-delete') run(confirmDeleteEntry);
    if (id === 'add-folder') run(() => openFolderEditor());
    if (id === 'add-pair') run(() => addPair());
    if (button.classList.contains('remove-pair')) run(() => removePair(button));
    if (id === 'editor-reveal') run(toggleEditorReveal);
    if (id === 'grid-view' || id === 'list-view') {
      run(() => {
        manualEntryLayout = true;
        setEntryLayout(id === 'list-view');
      });
    }
    if (id === 'empty-action') run(emptyAction);
    if (id === 'menu-toggle') run(toggleMenu);
  }

  function showError(error) {
    toast((error && error.message) || 'Das hat leider nicht geklappt.');
  }

  // ---------------------------------------------------------------------------------------------
  // Wiring
  // ---------------------------------------------------------------------------------------------

  function wire() {
    store = KestoStore;
    toastEl = $('toast');

    document.addEventListener('click', onClick);
    wireEditors();
    wireDetail();
    wireSettings();
    $('search').addEventListener('input', () => render());
    $('sort').addEventListener('change', () => render());
    $('include-subfolders').addEventListener('change', (event) => {
      includeSubfolders = event.target.checked;
      render();
    });
    $('sidebar-backdrop').addEventListener('click', () => closeSidebar());
    // A dialog that closes takes a toast shown inside it along.
    document.addEventListener('close', (event) => {
      if (event.target instanceof HTMLDialogElement && event.target.contains(toastEl)) hideToast();
    }, true);

    window.addEventListener('kesto:refresh', () => {
      if (!anyDialogOpen()) init();
    });
    window.addEventListener('kesto:clear-secrets', () => clearSecretViews());
    window.addEventListener('pagehide', () => clearSecretViews());
    window.addEventListener('pageshow', (event) => {
      if (event.persisted) init();
    });
    window.addEventListener('beforeunload', (event) => {
      if (hasUnsavedChanges()) {
        event.preventDefault();
        event.returnValue = '';
      }
    });
    document.addEventListener('keydown', onKeydown);

    narrowQuery.addEventListener('change', (event) => {
      if (!manualEntryLayout) setEntryLayout(event.matches);
    });
    wideQuery.addEventListener('change', (event) => {
      if (event.matches) closeSidebar();
    });
    setEntryLayout(narrowQuery.matches);
    closeSidebar();

    $('login-prompt-continue').addEventListener('click', () => startLogin(loginScreen));
    $('login-prompt').addEventListener('close', () => {
      if (!redirecting && !promptClosedForHandoff) loginDeferred = true;
      promptClosedForHandoff = false;
    });
    window.addEventListener('kesto:auth-required', () => login());
    const loginLink = $('login-link');
    const registerLink = $('register-link');
    loginLink.href = KESTO_CONFIG.loginUrl;
    registerLink.href = KESTO_CONFIG.registerUrl;
    loginLink.addEventListener('click', (event) => {
      event.preventDefault();
      login('login', true);
    });
    registerLink.addEventListener('click', (event) => {
      event.preventDefault();
      login('register', true);
    });

    init();
  }

  wire();
})();
