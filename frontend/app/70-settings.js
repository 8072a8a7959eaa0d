// ---------------------------------------------------------------------------------------------
// Account and security settings
// ---------------------------------------------------------------------------------------------

const account = {
  // Grows with every opening and closing of the settings dialog; a settings answer that arrives
  // for an earlier opening is dropped.
  request: 0,
  security: null,  // the security settings as loaded, null until they arrive
};

function tileKey(user) {
  return `kesto:showCreateEntry:${user.id}`;
}

async function openSettings() {
  if (!model.currentUser) {
    login('login', true);
    return;
  }
  closeSidebar();
  account.security = null;
  const form = $('settings-form');
  form.reset();
  $('show-create-entry').checked = views.showCreateEntry;
  $('settings-security').disabled = true;
  $('settings-save').disabled = true;
  $('settings-error').textContent = '';
  $('preferences-error').textContent = '';
  const dialog = $('settings-dialog');
  const request = ++account.request;
  showModal(dialog);
  if (typeof KestoSettings !== 'undefined' && KestoSettings) KestoSettings.open();
  let settings;
  try {
    settings = await page.store.settings();
  } catch (error) {
    if (request !== account.request || !dialog.open) return;
    $('settings-error').textContent = messageOf(error, 'Die Einstellungen konnten nicht geladen werden.');
    return;
  }
  if (request !== account.request || !dialog.open) return;
  account.security = { requirePasswordForSecrets: Boolean(settings && settings.requirePasswordForSecrets) };
  formField(form, 'requirePasswordForSecrets').checked = account.security.requirePasswordForSecrets;
  $('lock-secrets').hidden = !account.security.requirePasswordForSecrets;
  $('settings-security').disabled = false;
  $('settings-save').disabled = false;
  takeBaseline(dialog);
}

async function lockSecrets() {
  await page.store.lock();
  const detail = $('detail-dialog');
  if (detail.open) detail.close();
  toast('Vertrauliche Werte gesperrt.');
}

// Reads the tile preference of the user shown; off when missing or unreadable.
function readTilePreference(user) {
  try {
    return Boolean(user) && window.localStorage.getItem(tileKey(user)) === 'true';
  } catch {
    return false;
  }
}

function tileChanged(event) {
  const box = event.target;
  const wanted = box.checked;
  try {
    window.localStorage.setItem(tileKey(model.currentUser), wanted ? 'true' : 'false');
  } catch {
    box.checked = views.showCreateEntry;
    $('preferences-error').textContent = 'Die Anzeigeeinstellung konnte in diesem Browser nicht gespeichert werden.';
    return;
  }
  views.showCreateEntry = wanted;
  $('preferences-error').textContent = '';
  render();
}

async function submitSecurity(event) {
  event.preventDefault();
  if (!account.security) return;
  const form = $('settings-form');
  const required = formField(form, 'requirePasswordForSecrets').checked;
  const password = formField(form, 'password');
  const error = $('settings-error');
  const button = $('settings-save');
  if (button.disabled) return;
  if (required === account.security.requirePasswordForSecrets) {
    $('settings-dialog').close();
    return;
  }
  if (!password.value) {
    error.textContent = 'Bitte bestätige die Sicherheitsänderung mit deinem Account-Passwort.';
    password.focus();
    return;
  }
  button.disabled = true;
  error.textContent = '';
  try {
    model.data = normalizeData(await page.store.updateSettings(required, password.value));
    password.value = '';
    $('settings-dialog').close();
    render();
    toast('Sicherheitseinstellung gespeichert.');
  } catch (failure) {
    error.textContent = messageOf(failure, 'Speichern fehlgeschlagen.');
  } finally {
    password.value = '';
    button.disabled = false;
  }
}

// Handlers of the settings dialog: tile box, security form, close.
function wireSettings() {
  $('show-create-entry').addEventListener('change', tileChanged);
  $('settings-form').addEventListener('submit', submitSecurity);
  $('settings-dialog').addEventListener('close', () => {
    if ($('settings-dialog').open) return;
    account.request += 1;
    const password = formField($('settings-form'), 'password');
    if (password) password.value = '';
  });
}
