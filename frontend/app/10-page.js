// Main module of the page: views, dialogs and start-up. It offers nothing to other scripts;
// they reach it only through window events.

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
// The unreachable state is shown; its button then always retries, even with older data held.
let unreachableShown = false;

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

// Open dialogs from the bottom to the top, in the order they were opened (document order
// says nothing about which modal is on top).
const dialogOrder = [];
let dialogWatch = null;

function noteDialogChanges(changes) {
  for (const change of changes) {
    const dialog = change.target;
    if (!(dialog instanceof HTMLDialogElement)) continue;
    const at = dialogOrder.indexOf(dialog);
    if (at !== -1) dialogOrder.splice(at, 1);
    if (dialog.open) dialogOrder.push(dialog);
    else if (toastEl && dialog.contains(toastEl)) hideToast();
  }
}

function openDialogs() {
  if (dialogWatch) noteDialogChanges(dialogWatch.takeRecords());
  const open = [...document.querySelectorAll('dialog[open]')];
  return [...open.filter((dialog) => !dialogOrder.includes(dialog)),
    ...dialogOrder.filter((dialog) => dialog.open)];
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
