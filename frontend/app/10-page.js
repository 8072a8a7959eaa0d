// Main module of the page: views, dialogs and start-up. It offers nothing to other scripts;
// they reach it only through window events. Its parts (this folder, joined in file-name order)
// each keep their state in one object; all of it lives in memory only and is lost on reload.
// This part: the page's elements, small helpers, the dialog stack and the toast.

// ---------------------------------------------------------------------------------------------
// Elements and small helpers
// ---------------------------------------------------------------------------------------------

const $ = (id) => document.getElementById(id);

const page = {
  store: null,      // KestoStore, taken at start-up
  toastEl: null,
  toastTimer: null,
  listNotice: '',   // the list could not be reloaded after a write; said with the write's toast
  // Open dialogs from the bottom to the top, in the order they were opened (document order
  // says nothing about which modal is on top).
  dialogOrder: [],
  dialogWatch: null,
  // The control that last had the keyboard focus, and how to find its replacement after a redraw.
  focused: null,
  focusKey: null,
};

const narrowQuery = window.matchMedia('(max-width: 720px)');
const wideQuery = window.matchMedia('(min-width: 721px)');

// Intl objects are made when first used: making one loads the locale's data, and the start
// (which needs none of them before the list arrives) should not wait for that.
function onFirstUse(make) {
  let made = null;
  return () => {
    made ??= make();
    return made;
  };
}
const collator = onFirstUse(() => new Intl.Collator('de'));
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

function noteDialogChanges(changes) {
  for (const change of changes) {
    const dialog = change.target;
    if (!(dialog instanceof HTMLDialogElement)) continue;
    const at = page.dialogOrder.indexOf(dialog);
    if (at !== -1) page.dialogOrder.splice(at, 1);
    if (dialog.open) page.dialogOrder.push(dialog);
    else if (page.toastEl && dialog.contains(page.toastEl)) hideToast();
    // Had the attribute before: this record is the dialog closing (it may be open again by now).
    if (change.oldValue !== null && dialog.id === 'login-prompt') promptClosed();
  }
}

function openDialogs() {
  if (page.dialogWatch) noteDialogChanges(page.dialogWatch.takeRecords());
  const open = [...document.querySelectorAll('dialog[open]')];
  return [...open.filter((dialog) => !page.dialogOrder.includes(dialog)),
    ...page.dialogOrder.filter((dialog) => dialog.open)];
}

function anyDialogOpen() {
  return openDialogs().length > 0;
}

// Closes every open dialog at once, without asking about unsaved changes.
function closeAllDialogs() {
  for (const dialog of openDialogs().reverse()) dialog.close();
}

// Every opening starts at the top, whatever the last one left scrolled; `field` takes the focus
// (without scrolling it into view first), so typing goes into it at once.
function showModal(dialog, field) {
  if (!dialog || dialog.open) return;
  dialog.showModal();
  for (const area of [dialog, ...dialog.querySelectorAll('.form-body')]) area.scrollTop = 0;
  if (field && !field.disabled) field.focus({ preventScroll: true });
}

// ---------------------------------------------------------------------------------------------
// Keyboard focus across redraws
// ---------------------------------------------------------------------------------------------

// The data attributes that say which control a rewritten button stands for.
const CONTROL_KEYS = ['collapse', 'folder', 'favorite', 'open', 'editFolder', 'view', 'filter', 'copy', 'reveal'];

function controlKey(element) {
  if (!(element instanceof HTMLElement) || element === document.body) return null;
  for (const name of CONTROL_KEYS) {
    if (element.dataset[name] !== undefined) return { name, value: element.dataset[name], id: null };
  }
  return element.id ? { name: null, value: null, id: element.id } : null;
}

function noteFocus(event) {
  page.focused = event.target instanceof HTMLElement ? event.target : null;
  page.focusKey = controlKey(page.focused);
}

// Focus that leaves for nowhere while its control stays (a click on empty space) was let go on
// purpose; a control that was removed or disabled under the focus was not. The engine blurs a
// control before removing it, so whether it stays is known only a moment later.
function noteFocusLeaving(event) {
  const element = event.target;
  if (element !== page.focused || event.relatedTarget) return;
  queueMicrotask(() => {
    if (page.focused === element && element.isConnected && !element.disabled) {
      page.focused = null;
      page.focusKey = null;
    }
  });
}

function canTakeFocus(element) {
  return !element.disabled && !element.closest('[inert], [hidden]') && element.getClientRects().length > 0;
}

// Redraws markup; when that removed the focused control, the focus goes to the control that now
// stands for it (the same folder link, star or toggle), never to the page's body. A control
// without a replacement leaves the focus where it is.
function keepFocus(redraw) {
  redraw();
  const active = document.activeElement;
  if (active && active !== document.body) return;
  const lost = page.focused;
  const key = page.focusKey;
  if (!lost || lost.isConnected || !key) return;
  const dialogs = openDialogs();
  const scope = dialogs.length ? dialogs[dialogs.length - 1] : document;
  let candidates;
  if (key.id) {
    candidates = [document.getElementById(key.id)].filter((element) => element && scope.contains(element));
  } else {
    const attribute = `data-${key.name.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}`;
    candidates = [...scope.querySelectorAll(`[${attribute}="${CSS.escape(key.value)}"]`)];
    // The same kind of control first: a tree link before a breadcrumb of the same folder.
    const kind = lost.className;
    candidates.sort((a, b) => Number(b.className === kind) - Number(a.className === kind));
  }
  const next = candidates.find(canTakeFocus);
  if (next) next.focus();
}

// ---------------------------------------------------------------------------------------------
// Toast
// ---------------------------------------------------------------------------------------------

const SUFFIX_WORDS = ['gespeichert', 'erstellt', 'gelöscht'];

function pendingChanges() {
  try {
    const status = page.store && typeof page.store.offlineStatus === 'function' ? page.store.offlineStatus() : null;
    return status && Number(status.pending) > 0 ? Number(status.pending) : 0;
  } catch {
    return 0;
  }
}

function toast(message) {
  let text = String(message ?? '');
  const done = SUFFIX_WORDS.some((word) => text.includes(word));
  if (done && pendingChanges() > 0) {
    text += ' Lokal gespeichert · Übertragung ausstehend.';
  }
  // A write that went through while its reload failed: the write is reported as done, and the
  // list that stays behind is named on its own.
  if (done && page.listNotice) {
    text += ' ' + page.listNotice;
    page.listNotice = '';
  }
  clearTimeout(page.toastTimer);
  page.toastTimer = null;
  closeToastPopover();
  // The toast lives in the topmost modal so that it stays above its blurred backdrop.
  const dialogs = openDialogs();
  const host = dialogs.length ? dialogs[dialogs.length - 1] : document.body;
  if (page.toastEl.parentElement !== host) host.append(page.toastEl);
  page.toastEl.textContent = text;
  page.toastEl.hidden = false;
  try { page.toastEl.showPopover(); } catch { /* already open or unsupported */ }
  page.toastTimer = setTimeout(hideToast, 3500);
}

function closeToastPopover() {
  try {
    if (page.toastEl.matches(':popover-open')) page.toastEl.hidePopover();
  } catch { /* popovers unsupported */ }
}

function hideToast() {
  clearTimeout(page.toastTimer);
  page.toastTimer = null;
  closeToastPopover();
  page.toastEl.hidden = true;
  if (page.toastEl.parentElement !== document.body || document.body.lastElementChild !== page.toastEl) {
    document.body.append(page.toastEl);
  }
}
