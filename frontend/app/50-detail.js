// ---------------------------------------------------------------------------------------------
// Entry detail
// ---------------------------------------------------------------------------------------------

// The entry shown in the detail dialog, and what waits on the unlock or delete question.
const detail = {
  request: 0,           // grows with every load and close; a stale answer is dropped
  entry: null,
  id: null,
  values: [],           // the values in display order (reveal and copy address them by position)
  pendingUnlock: null,  // what to do once the unlock dialog succeeds
  pendingDelete: null,
};

const MASK = '••••••••••••';
const DETAIL_EYEBROWS = { password: 'PASSWORT', text: 'FREITEXT', kv: 'SCHLÜSSEL & WERTE' };

function findEntry(id) {
  return model.data.entries.find((entry) => sameId(entry.id, id));
}

function isConfidential(entry) {
  return Boolean(entry && (entry.hasSecrets || entry.type === 'password' || entry.secret
    || (Array.isArray(entry.pairs) && entry.pairs.some((pair) => pair && pair.secret))));
}

function isReadOnly(entry) {
  return Boolean(entry.sharedBy) && entry.permission !== 'write';
}

// The values of a detail in display order; reveal and copy buttons address them by position.
function detailValuesOf(entry) {
  if (entry.type === 'password') {
    const values = [
      { key: 'Benutzername / E-Mail', value: entry.username ?? '', secret: false, link: false },
      { key: 'Passwort', value: entry.password, secret: true, link: false },
    ];
    if (entry.url) values.push({ key: 'Website', value: entry.url, secret: false, link: true });
    return values;
  }
  if (entry.type === 'text') {
    return [{ key: 'Text', value: entry.text, secret: Boolean(entry.secret), link: false }];
  }
  if (entry.type === 'kv') {
    return (Array.isArray(entry.pairs) ? entry.pairs : []).map((pair) => ({
      key: String(pair.key ?? ''),
      value: pair.value,
      secret: Boolean(pair.secret),
      link: /^https?:\/\//i.test(String(pair.value ?? '').trim()),
    }));
  }
  return [];
}

// An absolute http or https address, or null.
function webAddress(text) {
  try {
    const url = new URL(String(text).trim());
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

function detailField(label, value, secret, index, link) {
  const name = escapeHtml(label);
  const head = `<div class="detail-field"><span class="detail-label">${name}</span>`;
  if (secret && (value === undefined || value === null)) {
    return `${head}<div class="detail-value-row"><span class="detail-offline">`
      + 'Vertraulicher Wert · nur online verfügbar</span></div></div>';
  }
  const text = String(value ?? '');
  const href = link && !secret ? webAddress(text) : null;
  let shown;
  if (href) {
    shown = `<a id="detail-value-${index}" class="detail-value detail-link" href="${escapeHtml(href)}" `
      + `target="_blank" rel="noopener noreferrer">${escapeHtml(text)}</a>`;
  } else if (secret) {
    shown = `<code id="detail-value-${index}" class="detail-value masked">${MASK}</code>`;
  } else {
    shown = `<code id="detail-value-${index}" class="detail-value">${text ? escapeHtml(text) : '—'}</code>`;
  }
  const reveal = secret
    ? `<button type="button" class="icon-button" data-reveal="${index}" aria-label="${name} anzeigen" `
      + `aria-pressed="false">${glyph('eye')}</button>`
    : '';
  const copy = `<button type="button" class="icon-button" data-copy="${index}" aria-label="${name} kopieren">`
    + `${glyph('copy')}</button>`;
  return `${head}<div class="detail-value-row">${shown}<span class="detail-actions">${reveal}${copy}</span>`
    + '</div></div>';
}

const detailClose = '<button type="button" class="icon-button dialog-close" aria-label="Schließen" '
  + `data-close="detail-dialog">${glyph('close')}</button>`;

function detailLoadingMarkup(title) {
  return `<header class="dialog-header"><div><h2 id="detail-title">${escapeHtml(title || 'Eintrag')}</h2></div>`
    + `${detailClose}</header>`
    + '<div class="form-body detail-loading" role="status" aria-live="polite">Details werden geladen …</div>';
}

function detailMarkup(entry, values) {
  const shared = Boolean(entry.sharedBy);
  const group = Boolean(entry.groupId);
  const place = shared
    ? 'Mit dir geteilt'
    : (pathFor(entry.folderId).map((folder) => String(folder.name ?? '')).join(' / ') || 'Ohne Ordner');
  let notice = '';
  if (shared) {
    notice = group
      ? `<p class="detail-notice">Gemeinsamer Eintrag der Gruppe „${escapeHtml(entry.sharedBy)}“. `
        + 'Alle Mitglieder dürfen bearbeiten.</p>'
      : `<p class="detail-notice">${escapeHtml(entry.sharedBy)} hat diesen Eintrag mit dir geteilt.`
        + '<br>Du kannst die Daten ansehen und kopieren.</p>';
  }
  const rows = values.map((item, index) => detailField(item.key, item.value, item.secret, index, item.link)).join('');
  const note = entry.notes
    ? '<div class="detail-field"><span class="detail-label">Notiz</span>'
      + `<p class="detail-note">${escapeHtml(entry.notes)}</p></div>`
    : '';
  let footer;
  if (isReadOnly(entry)) {
    footer = '<footer class="dialog-footer"><span class="detail-readonly">Geteilter Eintrag · Nur lesen</span></footer>';
  } else {
    const marked = Boolean(entry.favorite);
    // Favourites are personal marks of own entries; on anything shared the button could not act.
    const star = shared
      ? ''
      : `<button type="button" id="detail-favorite" class="button secondary favorite-button${marked ? ' is-favorite' : ''}" `
        + `aria-pressed="${marked}">${glyph('star')}<span>${marked ? 'Entfernen' : 'Favorit'}</span></button>`;
    footer = '<footer class="dialog-footer">'
      + `<button type="button" id="delete-entry" class="icon-button danger-button footer-start" aria-label="Eintrag löschen">${glyph('trash')}</button>`
      + `${star}<button type="button" id="edit-entry" class="button primary">${glyph('edit')}<span>Bearbeiten</span></button>`
      + '</footer>';
  }
  return `<header class="dialog-header"><div><p class="eyebrow">${DETAIL_EYEBROWS[entry.type] || 'EINTRAG'}</p></div>`
    + `${detailClose}</header>`
    + '<div class="form-body detail-body">'
    + `<div class="detail-hero">${icon(entry, entry.type)}<div class="detail-heading">`
    + `<h2 id="detail-title">${escapeHtml(entry.title ?? '')}</h2><p class="detail-place">${escapeHtml(place)}</p></div></div>`
    + notice
    + `<div class="detail-fields">${rows}</div>`
    + note
    + `<p class="detail-date">Zuletzt geändert am ${escapeHtml(dateText(entry.updatedAt))}</p>`
    + '</div>'
    + footer;
}

function forgetDetail() {
  detail.entry = null;
  detail.id = null;
  detail.values = [];
}

async function openDetail(id) {
  const request = ++detail.request;
  forgetDetail();
  const dialog = $('detail-dialog');
  const listed = findEntry(id);
  $('detail-content').innerHTML = detailLoadingMarkup(listed && listed.title);
  showModal(dialog);
  let entry;
  try {
    entry = await page.store.getEntry(id);
  } catch (error) {
    if (request !== detail.request) return;
    dialog.close();
    if (!error || error.status !== 423) throw error;
    detail.pendingUnlock = () => openDetail(id);
    $('unlock-form').reset();
    $('unlock-error').textContent = '';
    showModal($('unlock-dialog'));
    // The dialog asks for one thing: let the user type it at once.
    $('unlock-password').focus();
    return;
  }
  // A close, a wipe or a newer load made this one stale; its values must never reach the page.
  // A dialog closed in the meantime counts as well, even before its close event has run.
  if (request !== detail.request || !dialog.open || !entry) return;
  detail.entry = entry;
  detail.id = entry.id ?? id;
  detail.values = detailValuesOf(entry);
  const hadFocus = dialog.contains(document.activeElement) && document.activeElement !== dialog;
  $('detail-content').innerHTML = detailMarkup(entry, detail.values);
  showModal(dialog);
  // The loading view held the focus; keep keyboard users inside the dialog they are reading.
  if (hadFocus || !dialog.contains(document.activeElement)) {
    const close = dialog.querySelector('.dialog-close');
    if (close) close.focus();
  }
}

async function favorite(id) {
  const entry = findEntry(id);
  if (!entry || entry.sharedBy) return;
  const button = $('detail-favorite');
  if (button) button.disabled = true;
  try {
    model.data = normalizeData(await page.store.favorite(entry.id, !entry.favorite));
    render();
    if ($('detail-dialog').open && sameId(detail.id, id)) {
      openDetail(entry.id).catch(showError);
    }
  } finally {
    if (button) button.disabled = false;
  }
}

function resetEntryEditor() {
  $('editor-form').reset();
  $('pair-rows').replaceChildren();
  $('entry-password').type = 'password';
  $('editor-reveal').setAttribute('aria-label', 'Passwort anzeigen');
}

// Drops every view that may hold confidential values: the window went to the tray or the page
// is being left. Unsaved edits go with it, on purpose.
function clearSecretViews() {
  detail.request += 1;
  detail.pendingUnlock = null;
  forgetDetail();
  $('detail-content').replaceChildren();
  resetEntryEditor();
  $('unlock-form').reset();
  const password = $('settings-form').elements.namedItem('password');
  if (password) password.value = '';
  closeAllDialogs();
}

function revealValue(button) {
  const index = Number(button.dataset.reveal);
  const item = detail.values[index];
  const node = $(`detail-value-${index}`);
  if (!item || !node) return;
  const masked = node.classList.toggle('masked');
  node.textContent = masked ? MASK : String(item.value ?? '');
  button.setAttribute('aria-pressed', String(!masked));
  button.setAttribute('aria-label', `${item.key} ${masked ? 'anzeigen' : 'verbergen'}`);
}

async function copyValue(button) {
  const item = detail.values[Number(button.dataset.copy)];
  const value = item && item.value !== undefined && item.value !== null ? String(item.value) : '';
  try {
    await KESTO_NATIVE.writeText(value);
  } catch {
    toast('Kopieren nicht möglich. Wert anzeigen und manuell kopieren.');
    return;
  }
  toast('In die Zwischenablage kopiert.');
}

function editFromDetail() {
  const entry = detail.entry;
  if (!entry) return;
  if (entry.offline && isConfidential(entry)) {
    toast('Vertrauliche Einträge können nur online bearbeitet werden.');
    return;
  }
  $('detail-dialog').close();
  openEditor(entry);
}

function askDeleteEntry() {
  if (detail.id === null) return;
  detail.pendingDelete = detail.id;
  const listed = findEntry(detail.pendingDelete);
  const title = listed ? listed.title : detail.entry && detail.entry.title;
  $('confirm-message').textContent = `„${title ?? ''}“ wird gelöscht. Das kann nicht rückgängig gemacht werden.`;
  showModal($('confirm-dialog'));
}

async function confirmDeleteEntry() {
  const button = $('confirm-delete');
  if (detail.pendingDelete === null) return;
  button.disabled = true;
  try {
    model.data = normalizeData(await page.store.deleteEntry(detail.pendingDelete));
    detail.pendingDelete = null;
    $('confirm-dialog').close();
    $('detail-dialog').close();
    render();
    toast('Eintrag gelöscht.');
  } catch (error) {
    showError(error);
  } finally {
    button.disabled = false;
  }
}

async function submitUnlock(event) {
  event.preventDefault();
  const form = $('unlock-form');
  const field = form.elements.namedItem('password');
  const button = $('unlock-submit');
  const error = $('unlock-error');
  if (button.disabled) return;
  button.disabled = true;
  error.textContent = '';
  try {
    await page.store.unlock(field.value);
    field.value = '';
    // Closing the dialog forgets the pending action, so take it first.
    const action = detail.pendingUnlock;
    detail.pendingUnlock = null;
    $('unlock-dialog').close();
    if (action) Promise.resolve().then(action).catch(showError);
  } catch (failure) {
    error.textContent = messageOf(failure, 'Entsperren fehlgeschlagen.');
  } finally {
    field.value = '';
    button.disabled = false;
  }
}

// Form handlers and dialog listeners of the detail and the unlock dialog.
function wireDetail() {
  $('unlock-form').addEventListener('submit', submitUnlock);
  // A close event arrives as a task of its own, possibly after the dialog was opened again
  // (input is handled first); then it no longer speaks for the dialog.
  $('detail-dialog').addEventListener('close', () => {
    if ($('detail-dialog').open) return;
    detail.request += 1;
    forgetDetail();
    $('detail-content').replaceChildren();
  });
  $('unlock-dialog').addEventListener('close', () => {
    if ($('unlock-dialog').open) return;
    $('unlock-form').reset();
    $('unlock-error').textContent = '';
    detail.pendingUnlock = null;
  });
}
