// ---------------------------------------------------------------------------------------------
// Entry and folder editors
// ---------------------------------------------------------------------------------------------

const TYPE_SECTIONS = { password: 'password-fields', kv: 'kv-fields', text: 'text-fields' };
// Sibling folder names are compared like a German reader would: case does not count, accents do.
const nameCollator = onFirstUse(() => new Intl.Collator('de', { sensitivity: 'accent' }));

// The entry and folder editors, and the closing protocol every dialog follows.
const editors = {
  entryId: null,            // the entry being edited, null for a new one
  folderId: null,           // the folder being edited, null for a new one
  pendingFolderDelete: null,
  folderDeleteBusy: false,
  baselines: new Map(),     // dialog → form snapshot taken on opening
  discardTarget: null,      // the dialog the discard question speaks for
  backdropPress: null,      // the dialog whose backdrop a press started on
};

function formField(form, name) {
  return form.elements.namedItem(name);
}

function syncSelects() {
  if (typeof KestoSelects !== 'undefined' && KestoSelects) KestoSelects.sync();
}

function closeSelectMenu() {
  if (typeof KestoSelects !== 'undefined' && KestoSelects) KestoSelects.close();
}

function mountPicker(container, kind, record) {
  if (typeof KestoAppearance !== 'undefined' && KestoAppearance) KestoAppearance.mount(container, kind, record || {});
}

function takeBaseline(dialog) {
  editors.baselines.set(dialog, formSnapshot(dialog));
}

function isDirty(dialog) {
  return editors.baselines.has(dialog) && formSnapshot(dialog) !== editors.baselines.get(dialog);
}

function openEditor(entry) {
  if (!model.loaded) {
    toast('Bitte zuerst die Daten laden.');
    return;
  }
  const form = $('editor-form');
  editors.entryId = entry ? entry.id : null;
  resetEntryEditor();
  $('editor-title').textContent = entry ? 'Eintrag bearbeiten' : 'Neuer Eintrag';
  $('editor-error').textContent = '';

  const group = entry ? entry.groupId || null : activeGroup();
  const selected = entry ? entry.folderId : (views.view === 'folder' ? views.folderId : null);
  $('entry-folder').innerHTML = options(selected, group, null);

  const status = page.store.offlineStatus() || {};
  formField(form, 'type').value = entry ? entry.type : (status.offline ? 'text' : 'password');
  formField(form, 'title').value = entry ? entry.title ?? '' : '';
  formField(form, 'username').value = entry ? entry.username ?? '' : '';
  formField(form, 'password').value = entry ? entry.password ?? '' : '';
  formField(form, 'url').value = entry ? entry.url ?? '' : '';
  formField(form, 'notes').value = entry ? entry.notes ?? '' : '';
  formField(form, 'text').value = entry ? entry.text ?? '' : '';
  formField(form, 'favorite').checked = Boolean(entry && entry.favorite);
  $('favorite-option').hidden = Boolean((entry && entry.groupId) || activeGroup());
  formField(form, 'secret').checked = Boolean(entry && entry.secret);

  const pairs = entry && Array.isArray(entry.pairs) && entry.pairs.length ? entry.pairs : [null];
  for (const pair of pairs) addPair(pair || undefined);

  mountPicker($('entry-appearance'), formField(form, 'type').value, entry);
  typeChanged();
  syncSelects();
  const dialog = $('editor-dialog');
  takeBaseline(dialog);
  clearInvalid(form);
  showModal(dialog, formField(form, 'title'));
}

function openFolderEditor(folder) {
  if (!model.loaded) {
    toast('Bitte zuerst die Daten laden.');
    return;
  }
  const form = $('folder-form');
  editors.folderId = folder ? folder.id : null;
  form.reset();
  $('folder-error').textContent = '';
  $('folder-title').textContent = folder ? 'Ordner bearbeiten' : 'Neuer Ordner';
  $('folder-save').textContent = folder ? 'Speichern' : 'Ordner erstellen';
  const root = Boolean(folder && folder.groupRoot);
  $('delete-folder').hidden = !folder || root;
  const name = formField(form, 'name');
  name.value = folder ? folder.name ?? '' : '';
  name.readOnly = root;

  const group = folder ? folder.groupId || null : activeGroup();
  const selected = folder ? folder.parentId : (views.view === 'folder' ? views.folderId : null);
  const parent = $('folder-parent');
  parent.innerHTML = options(selected, group, folder && !root ? folder.id : null);
  const empty = parent.querySelector('option[value=""]');
  if (empty) empty.textContent = 'Auf oberster Ebene';
  parent.disabled = root;

  mountPicker($('folder-appearance'), 'folder', folder);
  syncSelects();
  const dialog = $('folder-dialog');
  takeBaseline(dialog);
  clearInvalid(form);
  showModal(dialog, root ? null : name);
}

function typeChanged() {
  const type = $('entry-type').value;
  for (const [name, id] of Object.entries(TYPE_SECTIONS)) {
    const section = $(id);
    const on = name === type;
    section.hidden = !on;
    // Disabled, not removed: switching back brings the typed values back, and disabled
    // fields are neither validated nor submitted.
    for (const control of section.querySelectorAll('input, textarea')) control.disabled = !on;
  }
  const picker = $('entry-appearance');
  if (picker.firstElementChild && typeof KestoAppearance !== 'undefined' && KestoAppearance) {
    KestoAppearance.updatePicker(picker, type, false);
  }
}

function addPair(pair) {
  const secret = Boolean(pair && pair.secret);
  const row = document.createElement('div');
  row.className = 'pair-row';

  const key = document.createElement('input');
  key.type = 'text';
  key.className = 'pair-key';
  key.setAttribute('aria-label', 'Schlüssel');
  key.placeholder = 'Schlüssel';
  key.required = true;
  key.maxLength = 100;
  key.autocomplete = 'off';
  key.value = pair ? String(pair.key ?? '') : '';

  const value = document.createElement('input');
  value.type = secret ? 'password' : 'text';
  value.className = 'pair-value';
  value.setAttribute('aria-label', 'Wert');
  value.placeholder = 'Wert';
  value.required = true;
  value.maxLength = 2000;
  value.autocomplete = 'off';
  value.value = pair ? String(pair.value ?? '') : '';

  const remove = document.createElement('button');
  remove.type = 'button';
  remove.className = 'icon-button remove-pair';
  remove.setAttribute('aria-label', 'Feld entfernen');
  remove.innerHTML = glyph('close');

  const label = document.createElement('label');
  label.className = 'checkbox-label pair-secret-label';
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.className = 'pair-secret';
  box.checked = secret;
  box.addEventListener('change', () => {
    value.type = box.checked ? 'password' : 'text';
  });
  label.append(box, ' Vertraulicher Wert');

  row.append(key, value, remove, label);
  if ($('kv-fields').hidden) {
    for (const control of [key, value, box]) control.disabled = true;
  }
  $('pair-rows').append(row);
  return row;
}

function removePair(button) {
  const row = button.closest('.pair-row');
  if (!row) return;
  if ($('pair-rows').querySelectorAll('.pair-row').length <= 1) {
    toast('Mindestens ein Feld wird benötigt.');
    return;
  }
  row.remove();
}

function toggleEditorReveal() {
  const field = $('entry-password');
  const show = field.type === 'password';
  field.type = show ? 'text' : 'password';
  $('editor-reveal').setAttribute('aria-label', show ? 'Passwort verbergen' : 'Passwort anzeigen');
}

// Option markup of a folder choice: the personal folders (after "Ohne Ordner") or one group's
// folders, leaving out `exclude` and everything below it.
function options(selected, groupId, exclude) {
  const group = groupId || null;
  const choices = model.data.folders.filter((folder) => (folder.groupId || null) === group
    && !(exclude !== null && exclude !== undefined
      && pathFor(folder.id).some((step) => sameId(step.id, exclude))));
  const pick = choices.some((folder) => sameId(folder.id, selected)) ? selected : undefined;
  const items = [];
  if (!group) items.push(`<option value=""${pick === undefined ? ' selected' : ''}>Ohne Ordner</option>`);
  for (const folder of choices) {
    const label = pathFor(folder.id).map((step) => String(step.name ?? '')).join(' / ');
    const chosen = pick !== undefined && sameId(folder.id, pick);
    items.push(`<option value="${escapeHtml(folder.id)}"${chosen ? ' selected' : ''}>${escapeHtml(label)}</option>`);
  }
  return items.join('');
}

// The stored form of a website, or null when it is not an http or https address. A bare host,
// with or without a port, is taken as https.
function normalizeWebsite(value) {
  const text = String(value ?? '');
  if (/\s/.test(text)) return null;
  const hasScheme = /^[a-z][a-z0-9+.-]*:/i.test(text);
  const hostWithPort = /^[^/?#:\s]+:\d+(?:[/?#]|$)/.test(text);
  const candidate = hasScheme && !hostWithPort ? text : `https://${text.replace(/^\/\//, '')}`;
  let url;
  try {
    url = new URL(candidate);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return null;
  if (!url.hostname) return null;
  return url.href;
}

function formSnapshot(dialog) {
  const state = [];
  for (const control of dialog.querySelectorAll('input, select, textarea')) {
    if (control.tagName === 'INPUT' && control.hasAttribute('data-instant')) continue;
    const name = control.getAttribute('name') || control.getAttribute('class') || '';
    const checkable = control.type === 'checkbox' || control.type === 'radio';
    state.push([name, checkable ? control.checked : control.value]);
  }
  return JSON.stringify(state);
}

// True while the dialog's save is running: its submit button is disabled then. The settings
// dialog's save button is also disabled before its settings arrive, which must not trap it.
function saveRunning(dialog) {
  return [...dialog.querySelectorAll('button, input[type="submit"]')].some((button) => button.type === 'submit'
    && button.disabled && !(button.id === 'settings-save' && account.security === null));
}

// The one road to closing a dialog on the user's request (buttons, Escape, backdrop).
function requestClose(dialog) {
  if (!dialog || !dialog.open) return;
  if (editors.folderDeleteBusy && (dialog.id === 'folder-dialog' || dialog.id === 'folder-delete-dialog')) return;
  if (saveRunning(dialog)) return;
  if (isDirty(dialog)) {
    editors.discardTarget = dialog;
    showModal($('discard-dialog'));
    return;
  }
  dialog.close();
}

function discardChanges() {
  const target = editors.discardTarget;
  editors.discardTarget = null;
  const question = $('discard-dialog');
  if (question.open) question.close();
  if (target && target.open) target.close();
}

function askDeleteFolder() {
  const folder = findFolder(editors.folderId);
  if (!folder) return;
  editors.pendingFolderDelete = folder.id;
  const parent = findFolder(folder.parentId);
  const target = parent ? `in den Ordner „${parent.name ?? ''}“` : 'auf die oberste Ebene';
  let message = `„${folder.name ?? ''}“ löschen? Alle direkt enthaltenen Unterordner und Einträge rutschen `
    + `eine Ebene nach oben (${target}). Ihre Inhalte bleiben erhalten.`;
  if (isDirty($('folder-dialog'))) message += ' Ungespeicherte Änderungen an diesem Ordner werden verworfen.';
  $('folder-delete-message').textContent = message;
  $('folder-delete-error').textContent = '';
  showModal($('folder-delete-dialog'));
}

async function confirmDeleteFolder() {
  const id = editors.pendingFolderDelete;
  if (id === null || editors.folderDeleteBusy) return;
  const folder = findFolder(id);
  const confirmation = $('folder-delete-dialog');
  const buttons = [...confirmation.querySelectorAll('button')];
  editors.folderDeleteBusy = true;
  for (const button of buttons) button.disabled = true;
  try {
    model.data = normalizeData(await page.store.deleteFolder(id));
    editors.pendingFolderDelete = null;
    const parentId = folder ? folder.parentId : null;
    views.collapsed.delete(String(id));
    editors.folderDeleteBusy = false;
    confirmation.close();
    $('folder-dialog').close();
    if (views.view === 'folder' && sameId(views.folderId, id)) {
      if (parentId !== null && parentId !== undefined && findFolder(parentId)) navigate('folder', parentId);
      else navigate('all');
    } else {
      render();
    }
    toast('Ordner gelöscht. Inhalte wurden eine Ebene nach oben verschoben.');
  } catch (error) {
    $('folder-delete-error').textContent = messageOf(error, 'Löschen fehlgeschlagen.');
  } finally {
    editors.folderDeleteBusy = false;
    for (const button of buttons) button.disabled = false;
  }
}

// True while an open dialog has changes that would be lost (unload guard).
function hasUnsavedChanges() {
  return openDialogs().some(isDirty);
}

async function submitEntry(event) {
  event.preventDefault();
  const form = $('editor-form');
  const error = $('editor-error');
  const button = $('editor-save');
  if (button.disabled) return;
  const existing = editors.entryId !== null ? findEntry(editors.entryId) : null;
  const record = existing ? structuredClone(existing) : {};
  const type = formField(form, 'type').value;
  const iconField = formField(form, 'icon');
  const background = formField(form, 'iconBackground');
  record.title = formField(form, 'title').value.trim();
  record.type = type;
  record.folderId = formField(form, 'folderId').value || null;
  record.favorite = formField(form, 'favorite').checked;
  record.notes = formField(form, 'notes').value.trim();
  record.icon = (iconField && iconField.value) || null;
  if (background) record.iconBackground = background.value;

  const fail = (message, field) => showFormError(error, message, field);
  clearInvalid(form);
  if (!record.title) return fail('Bitte einen Titel eingeben.', formField(form, 'title'));
  if (type === 'password') {
    record.username = formField(form, 'username').value.trim();
    record.password = formField(form, 'password').value;
    const url = formField(form, 'url');
    record.url = url.value.trim();
    if (!record.password) return fail('Bitte ein Passwort eingeben.', formField(form, 'password'));
    if (record.url) {
      const website = normalizeWebsite(record.url);
      if (!website) return fail(`Bitte eine gültige Website eingeben, z. B. ${url.placeholder}.`, url);
      record.url = website;
    }
    delete record.pairs;
    delete record.text;
  } else if (type === 'kv') {
    const rows = [...$('pair-rows').querySelectorAll('.pair-row')];
    record.pairs = rows.map((row) => ({
      key: row.querySelector('.pair-key').value.trim(),
      value: row.querySelector('.pair-value').value,
      secret: row.querySelector('.pair-secret').checked,
    }));
    const gap = record.pairs.findIndex((pair) => !pair.key || !pair.value.trim());
    if (gap >= 0) {
      const row = rows[gap];
      const field = record.pairs[gap].key ? row.querySelector('.pair-value') : row.querySelector('.pair-key');
      return fail('Bitte alle Schlüssel und Werte ausfüllen.', field);
    }
    for (const name of ['username', 'password', 'url', 'text']) delete record[name];
  } else {
    record.text = formField(form, 'text').value;
    record.secret = formField(form, 'secret').checked;
    if (!record.text.trim()) return fail('Bitte einen Text eingeben.', formField(form, 'text'));
    for (const name of ['username', 'password', 'url', 'pairs']) delete record[name];
  }

  error.textContent = '';
  button.disabled = true;
  try {
    model.data = normalizeData(await page.store.saveEntry(record));
    $('editor-dialog').close();
    render();
    toast(existing ? 'Änderungen gespeichert.' : 'Eintrag erstellt.');
  } catch (failure) {
    fail(messageOf(failure, 'Speichern fehlgeschlagen.'), confidentialField(form, type));
  } finally {
    button.disabled = false;
  }
}

// A save the store refused offline is refused for the confidential content: the field that
// makes the entry confidential is the one to change (none when the entry is not confidential).
function confidentialField(form, type) {
  const status = page.store.offlineStatus() || {};
  if (!status.offline) return null;
  if (type === 'password') return formField(form, 'password');
  if (type === 'text') return formField(form, 'secret').checked ? formField(form, 'secret') : null;
  return $('pair-rows').querySelector('.pair-secret:checked');
}

function clearInvalid(form) {
  for (const field of form.querySelectorAll('[aria-invalid="true"]')) field.removeAttribute('aria-invalid');
}

// A form's error shows where the user looks: the field it is about is marked and takes the
// focus, and the error line (at the bottom of a form that may be scrolled) comes into view.
function showFormError(error, message, field) {
  error.textContent = message;
  if (field && !field.disabled) {
    field.setAttribute('aria-invalid', 'true');
    field.addEventListener('input', () => field.removeAttribute('aria-invalid'), { once: true });
    field.addEventListener('change', () => field.removeAttribute('aria-invalid'), { once: true });
    field.focus();
  }
  error.scrollIntoView({ block: 'nearest' });
}

async function submitFolder(event) {
  event.preventDefault();
  const form = $('folder-form');
  const error = $('folder-error');
  const button = $('folder-save');
  if (button.disabled) return;
  const name = formField(form, 'name').value.trim();
  const parentId = formField(form, 'parentId').value || null;
  clearInvalid(form);
  if (!name) {
    showFormError(error, 'Bitte einen Namen eingeben.', formField(form, 'name'));
    return;
  }
  const folder = editors.folderId !== null ? findFolder(editors.folderId) : null;
  if (!(folder && folder.groupRoot)) {
    const parent = findFolder(parentId);
    const group = folder ? folder.groupId || null : (parent && parent.groupId) || null;
    const taken = model.data.folders.some((other) => !other.groupRoot
      && !(folder && sameId(other.id, folder.id))
      && (other.groupId || null) === group
      && (other.parentId ?? null) === parentId
      && nameCollator().compare(String(other.name ?? ''), name) === 0);
    if (taken) {
      showFormError(error, 'In diesem Ordner gibt es bereits einen Ordner mit diesem Namen.', formField(form, 'name'));
      return;
    }
  }
  const iconField = formField(form, 'icon');
  const background = formField(form, 'iconBackground');
  const value = { name, parentId, icon: (iconField && iconField.value) || null };
  if (background) value.iconBackground = background.value;

  error.textContent = '';
  button.disabled = true;
  try {
    model.data = normalizeData(folder
      ? await page.store.updateFolder({ id: folder.id, ...value })
      : await page.store.createFolder(value));
    if (parentId !== null && !(folder && folder.groupRoot)) views.collapsed.delete(String(parentId));
    $('folder-dialog').close();
    render();
    toast(folder ? 'Ordner gespeichert.' : 'Ordner erstellt.');
  } catch (failure) {
    showFormError(error, messageOf(failure, 'Speichern fehlgeschlagen.'), null);
  } finally {
    button.disabled = false;
  }
}

function isOutside(dialog, event) {
  const box = dialog.getBoundingClientRect();
  return event.clientX < box.left || event.clientX > box.right
    || event.clientY < box.top || event.clientY > box.bottom;
}

// Every dialog of the page closes only through requestClose, and forgets its state on close.
function wireClosing(dialog) {
  dialog.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented) return;
    event.preventDefault();
    event.stopPropagation();
    requestClose(dialog);
  });
  dialog.addEventListener('cancel', (event) => {
    event.preventDefault();
    requestClose(dialog);
  });
  dialog.addEventListener('pointerdown', (event) => {
    editors.backdropPress = event.button === 0 && event.target === dialog && isOutside(dialog, event) ? dialog : null;
  });
  dialog.addEventListener('pointercancel', () => {
    editors.backdropPress = null;
  });
  dialog.addEventListener('click', (event) => {
    const started = editors.backdropPress === dialog;
    editors.backdropPress = null;
    if (started && event.target === dialog && isOutside(dialog, event)) requestClose(dialog);
  });
  dialog.addEventListener('close', () => {
    // A late close event of a dialog that is open again must not drop its new baseline.
    if (dialog.open) return;
    if (editors.backdropPress === dialog) editors.backdropPress = null;
    editors.baselines.delete(dialog);
    if (dialog.id === 'discard-dialog') editors.discardTarget = null;
    closeSelectMenu();
  });
}

// Form handlers, the closing protocol's listeners per dialog and the type select.
function wireEditors() {
  for (const dialog of document.querySelectorAll('body > dialog')) wireClosing(dialog);
  $('entry-type').addEventListener('change', typeChanged);
  $('editor-form').addEventListener('submit', submitEntry);
  $('folder-form').addEventListener('submit', submitFolder);
  $('editor-dialog').addEventListener('close', () => {
    if ($('editor-dialog').open) return;
    resetEntryEditor();
    editors.entryId = null;
  });
  $('folder-dialog').addEventListener('close', () => {
    if ($('folder-dialog').open) return;
    editors.folderId = null;
  });
  $('folder-delete-dialog').addEventListener('close', () => {
    if ($('folder-delete-dialog').open) return;
    if (!editors.folderDeleteBusy) editors.pendingFolderDelete = null;
  });
}
