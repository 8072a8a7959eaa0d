// ---------------------------------------------------------------------------------------------
// Views: counts, tree, cards, list
// ---------------------------------------------------------------------------------------------

// What the main area shows.
const views = {
  view: 'all',             // all | favorites | shared | folder
  folderId: null,
  filter: 'all',           // all | password | kv | text
  includeSubfolders: false,
  showCreateEntry: false,  // the "Neuer Eintrag" tile, a per-user setting
  collapsed: new Set(),    // folder ids whose branch is closed in the tree
  // The unreachable state is shown; its button then always retries, even with older data held.
  unreachableShown: false,
};

function setHeading(text) {
  const heading = $('entries-heading');
  let node = heading.firstChild;
  if (!node || node.nodeType !== Node.TEXT_NODE) {
    node = document.createTextNode('');
    heading.insertBefore(node, heading.firstChild);
  }
  if (node.nodeValue !== text) node.nodeValue = text;
}

function icon(record, kind) {
  try {
    return KestoAppearance.render(record, kind);
  } catch {
    return '';
  }
}

function isConfidentialText(entry) {
  return Boolean(entry.secret || entry.hasSecrets);
}

function previewText(entry) {
  switch (entry.type) {
    case 'password':
      return entry.username ? String(entry.username) : 'Kein Benutzername';
    case 'text':
      if (isConfidentialText(entry)) return 'Vertraulicher Text · in Details entsperren';
      return String(entry.text ?? '').slice(0, 400);
    case 'kv':
      return (Array.isArray(entry.pairs) ? entry.pairs : [])
        .map((pair) => `${pair && pair.key != null ? pair.key : ''}: ${
          pair && pair.secret ? '••••••' : String(pair && pair.value != null ? pair.value : '')}`)
        .join(' · ').slice(0, 400);
    default:
      return '';
  }
}

function entryCard(entry) {
  const id = escapeHtml(entry.id);
  const title = String(entry.title ?? '');
  const shown = escapeHtml(title);
  const shared = Boolean(entry.sharedBy);
  const place = shared ? 'Mit dir geteilt' : folderName(entry.folderId);
  let side;
  if (!shared) {
    const marked = Boolean(entry.favorite);
    const label = marked ? `${title} aus Favoriten entfernen` : `${title} zu Favoriten hinzufügen`;
    side = `<button type="button" class="favorite-toggle${marked ? ' is-favorite' : ''}" data-favorite="${id}"`
      + ` aria-pressed="${marked}" aria-label="${escapeHtml(label)}">${glyph('star')}</button>`;
  } else {
    const who = entry.groupId ? `Gruppe ${entry.sharedBy}` : `Von ${entry.sharedBy}`;
    const right = entry.permission === 'write' ? 'Bearbeitbar' : 'Nur lesen';
    side = `<span class="shared-label">${glyph('users')}<span>${escapeHtml(`${who} · ${right}`)}</span></span>`;
  }
  const updated = entry.updatedAt == null ? '' : String(entry.updatedAt);
  return `<article class="entry-card${shared ? ' shared-card' : ''}">`
    + `<button type="button" class="entry-open" data-open="${id}" aria-label="${escapeHtml(`${title} öffnen`)}">`
    + `<span class="entry-top">${icon(entry, entry.type)}`
    + `<span class="entry-type">${escapeHtml(typeNames[entry.type] || 'Eintrag')}</span></span>`
    + `<h3 class="entry-title">${shown}</h3>`
    + `<span class="entry-preview">${escapeHtml(previewText(entry))}</span>`
    + `<span class="entry-bottom"><span class="entry-place">${glyph(shared ? 'users' : 'folder')}`
    + `<span>${escapeHtml(place)}</span></span>`
    + `<time datetime="${escapeHtml(updated)}">${escapeHtml(dateText(entry.updatedAt))}</time></span>`
    + `</button>${side}</article>`;
}

// The search text of an entry, kept with the folder name it was made with: entries are
// replaced, never changed in place, so only a renamed folder makes it stale.
const searchTexts = new WeakMap();

function searchText(entry) {
  const folder = folderName(entry.folderId);
  const known = searchTexts.get(entry);
  if (known && known.folder === folder) return known.text;
  const text = makeSearchText(entry, folder);
  searchTexts.set(entry, { folder, text });
  return text;
}

function makeSearchText(entry, folder) {
  const parts = [entry.title, entry.username, entry.url, entry.notes, entry.text, entry.sharedBy, folder];
  if (Array.isArray(entry.pairs)) {
    for (const pair of entry.pairs) parts.push(pair && pair.key);
  }
  return lower(parts.map((part) => (part === null || part === undefined ? '' : String(part))).join(' '));
}

// texts, when given, holds the search text of each of entries at the same place.
function listedEntries(query, chains, entries = model.data.entries, texts = null) {
  const current = views.view === 'folder' && views.folderId !== null ? String(views.folderId) : null;
  const result = [];
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i];
    if (!entry || typeof entry !== 'object') continue;
    if (views.view === 'shared' && !isDirectShare(entry)) continue;
    if ((views.view === 'all' || views.view === 'favorites') && entry.sharedBy) continue;
    if (views.view === 'favorites' && !entry.favorite) continue;
    if (views.view === 'folder') {
      if (current === null) continue;
      const key = entry.folderId === null || entry.folderId === undefined ? null : String(entry.folderId);
      if (key !== current) {
        if (!views.includeSubfolders || key === null) continue;
        let chain = chains.get(key);
        if (!chain) {
          chain = pathFor(key).map((folder) => String(folder.id));
          chains.set(key, chain);
        }
        if (!chain.includes(current)) continue;
      }
    }
    if (views.filter !== 'all' && entry.type !== views.filter) continue;
    if (query && !(texts ? texts[i] : searchText(entry)).includes(query)) continue;
    result.push(entry);
  }
  return result;
}

// Parsed change times, kept with the text they were read from.
const entryTimes = new WeakMap();

function entryTime(entry) {
  const known = entryTimes.get(entry);
  if (known && known.text === entry.updatedAt) return known.time;
  const time = parseTime(entry.updatedAt);
  entryTimes.set(entry, { text: entry.updatedAt, time });
  return time;
}

function sortEntries(entries, mode = $('sort').value) {
  if (mode === 'name') {
    return entries.slice().sort((a, b) => collator().compare(String(a.title ?? ''), String(b.title ?? '')));
  }
  const times = new Map(entries.map((entry) => [entry, entryTime(entry)]));
  return entries.slice().sort((a, b) => {
    const ta = times.get(a);
    const tb = times.get(b);
    if (Number.isNaN(ta) || Number.isNaN(tb)) return 0;
    return tb - ta;
  });
}

// All entries in the chosen order, sorted once for as long as the list and the order stay: a
// search keystroke then only picks from it. Picking keeps the order, so the result is the one
// sorting the picked entries would give (the sort is stable and its order consistent). An entry
// without a readable change time makes the order depend on what else is sorted with it; then
// every list is sorted on its own, as before.
const sortedAll = { items: [], mode: '', sorted: null };

function allEntriesSorted() {
  const source = model.data.entries;
  const mode = $('sort').value;
  const { items } = sortedAll;
  let same = sortedAll.mode === mode && items.length === source.length;
  for (let i = 0; same && i < items.length; i++) same = items[i] === source[i];
  if (same) return sortedAll.sorted;
  sortedAll.items = source.slice();
  sortedAll.mode = mode;
  const valid = source.filter((entry) => entry && typeof entry === 'object');
  const consistent = mode === 'name' || valid.every((entry) => !Number.isNaN(entryTime(entry)));
  sortedAll.sorted = consistent ? sortEntries(valid, mode) : null;
  return sortedAll.sorted;
}

// The search texts of the sorted list, place by place, for as long as that list and the folders
// stay: a keystroke then only compares strings. Folders, like entries, come anew with every
// change and are never renamed in place, so a new folder list is all that makes them stale.
const sortedTexts = { sorted: null, folders: null, count: -1, texts: [] };

function sortedSearchTexts(sorted) {
  const folders = model.data.folders;
  if (sortedTexts.sorted !== sorted || sortedTexts.folders !== folders || sortedTexts.count !== folders.length) {
    sortedTexts.sorted = sorted;
    sortedTexts.folders = folders;
    sortedTexts.count = folders.length;
    sortedTexts.texts = sorted.map(searchText);
  }
  return sortedTexts.texts;
}

function folderCards(counts) {
  let folders = [];
  if (views.view === 'shared') folders = model.data.folders.filter((folder) => folder.groupRoot);
  else if (views.view === 'folder') folders = model.data.folders.filter((folder) => sameId(folder.parentId, views.folderId));
  else if (views.view === 'all') folders = model.data.folders.filter((folder) => !folder.groupId && isTopLevel(folder));
  return folders.map((folder) => {
    const n = counts.get(String(folder.id)) || 0;
    const line = `${folder.groupRoot ? 'Gemeinsam bearbeiten · ' : ''}${n} Einträge`;
    return `<button type="button" class="folder-card" data-folder="${escapeHtml(folder.id)}">`
      + `${icon(folder, 'folder')}<span class="folder-card-text"><strong>${escapeHtml(folder.name ?? '')}</strong>`
      + `<small>${escapeHtml(line)}</small></span>${glyph('chevron')}</button>`;
  });
}

function renderBreadcrumbs() {
  const parts = ['<button type="button" class="crumb" data-view="all">Kesto</button>'];
  const chain = views.view === 'folder' ? pathFor(views.folderId) : [];
  if (chain.length) {
    chain.forEach((folder, index) => {
      const current = index === chain.length - 1 ? ' aria-current="page"' : '';
      parts.push(glyph('chevron'), `<button type="button" class="crumb" data-folder="${escapeHtml(folder.id)}"${current}>`
        + `${escapeHtml(folder.name ?? '')}</button>`);
    });
  } else {
    const names = { all: 'Alle Einträge', favorites: 'Favoriten', shared: 'Mit mir geteilt' };
    const name = names[views.view] || folderName(views.folderId);
    parts.push(glyph('chevron'), `<span class="crumb-current" aria-current="page">${escapeHtml(name)}</span>`);
  }
  setMarkup($('breadcrumbs'), parts.join(''));
}

// The entry area is a window onto the listed cards: only the rows on screen, and a margin of
// half a screen above and below, are in the page. Padding above and below the window stands for
// the rows that are not, so the scroll bar, the scroll position and the page's length are those
// of the whole list. A card's place in the list is told to screen readers through
// aria-posinset/aria-setsize, and the keyboard walks the whole list in order (see below).
const entryWindow = {
  cards: [],            // every listed card in order: { key, make, kind }
  index: null,          // key -> position in `cards`, made when first needed
  setSize: 0,           // listed entries (the tile is no entry)
  start: 0,             // the cards [start, end) are in the page
  end: 0,
  geometry: null,       // { columns, gap, list } for the area's current width and layout
  heights: new Map(),   // row kind -> height in px, for that geometry
  viewTop: null,        // the screen's top, from the area's top, when last laid out
  scheduled: 0,         // a pending animation frame that follows the scroll position
  checking: 0,          // a pending check of a quickly placed window
  tabbing: 0,           // 1 / -1 while Tab / Shift+Tab moves the focus, else 0
};

// The cards on the page by key, with the markup each was made from. A redraw keeps every card
// whose markup is unchanged and only removes, inserts or replaces the others, so a search
// keystroke costs the cards that come and go, not a rebuild of the window.
// The map's order is that of last use; besides the cards on the page it keeps the CARD_SPARE
// cards taken off it most recently (those a search keystroke deleted again brings back), so
// searching and scrolling all day does not keep a card of every entry ever shown.
const cardCache = new Map();
const cardKeys = new WeakMap();  // element -> key
const CARD_SPARE = 120;

// Rows a focused card may lie outside the screen and still be kept in the page; beyond that the
// window would grow too long, and the focus is let go.
const FOCUS_REACH = 60;

function stopPlacingCards() {
  cancelAnimationFrame(entryWindow.scheduled);
  entryWindow.scheduled = 0;
  entryWindow.viewTop = null;
  entryWindow.cards = [];
  entryWindow.index = null;
  entryWindow.setSize = 0;
  entryWindow.start = 0;
  entryWindow.end = 0;
  const container = $('entries');
  container.style.paddingTop = '';
  container.style.paddingBottom = '';
}

function cardElements(cards, from, to, used) {
  const elements = [];
  const missing = [];
  for (let index = from; index < to; index++) {
    const card = cards[index];
    const html = card.make();
    const cached = cardCache.get(card.key);
    if (cached && cached.html === html && !used.has(cached.element)) {
      elements.push(cached.element);
      used.add(cached.element);
      cardCache.delete(card.key);
      cardCache.set(card.key, cached);
    } else {
      missing.push([elements.length, card.key, html]);
      elements.push(null);
    }
  }
  if (missing.length) {
    // New markup is parsed in one go, as a single list would be.
    const template = document.createElement('template');
    template.innerHTML = missing.map(([, , html]) => html).join('');
    const made = [...template.content.children];
    missing.forEach(([at, key, html], n) => {
      elements[at] = made[n];
      used.add(made[n]);
      cardCache.delete(key);
      cardCache.set(key, { html, element: made[n] });
    });
  }
  return elements;
}

// Forgets the cards least recently used beyond the spare ones; those on the page stay.
function trimCardCache(onPage, spare = CARD_SPARE) {
  let excess = cardCache.size - onPage - spare;
  if (excess <= 0) return;
  for (const [key, cached] of cardCache) {
    if (excess <= 0) break;
    if (cached.element.isConnected) continue;
    cardCache.delete(key);
    excess -= 1;
  }
}

// Takes a new list of cards and shows the part of it that is on screen.
function placeCards(container, cards) {
  entryWindow.cards = cards;
  entryWindow.index = null;
  // The tile, when shown, is the last card.
  const tile = cards.length > 0 && cards[cards.length - 1].kind === 'create';
  entryWindow.setSize = tile ? cards.length - 1 : cards.length;
  placeWindow(container, true);
  // Cards of entries that are gone from the list are forgotten.
  if (cardCache.size > model.data.entries.length + 1) {
    const live = new Set(model.data.entries.map((entry) => entry && `e:${entry.id}`));
    for (const key of cardCache.keys()) {
      if (key !== 'create' && !live.has(key)) cardCache.delete(key);
    }
  }
}

// The grid's shape as the style sheet sets it: the column count follows the window's width.
// It is read again only when the area's width or the layout changed.
function windowGeometry(container) {
  if (entryWindow.geometry) return entryWindow.geometry;
  const style = getComputedStyle(container);
  const columns = Math.max(1, parseInt(style.getPropertyValue('--entry-columns'), 10) || 1);
  const gap = parseFloat(style.rowGap) || 0;
  const list = container.classList.contains('list');
  entryWindow.geometry = { columns, gap, list };
  entryWindow.heights.clear();
  return entryWindow.geometry;
}

function forgetGeometry() {
  entryWindow.geometry = null;
  entryWindow.viewTop = null;
}

// A row is as tall as its tallest card: a shared card carries an extra line; a row that holds
// only the tile is as tall as the tile.
function rowKind(cards, from, to) {
  let kind = 'create';
  for (let n = from; n < to; n++) {
    if (cards[n].kind === 'shared') return 'shared';
    if (cards[n].kind === 'entry') kind = 'entry';
  }
  return kind;
}

function rowHeight(kind, list) {
  const known = entryWindow.heights.get(kind);
  if (known !== undefined) return known;
  const entry = entryWindow.heights.get('entry') ?? (list ? 66 : 174);
  if (kind === 'shared') return entry + 30;
  return entry;
}

// The offset of each row's top from the first row's, for the current heights.
function rowOffsets(cards, columns, gap, list) {
  const rows = Math.ceil(cards.length / columns);
  const kinds = new Array(rows);
  const tops = new Float64Array(rows + 1);
  for (let row = 0; row < rows; row++) {
    kinds[row] = rowKind(cards, row * columns, Math.min(cards.length, (row + 1) * columns));
    tops[row + 1] = tops[row] + rowHeight(kinds[row], list) + gap;
  }
  return { rows, kinds, tops };
}

// The first row whose bottom lies below `y`.
function rowAt(tops, rows, gap, y) {
  let low = 0;
  let high = rows;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (tops[mid + 1] - gap > y) high = mid;
    else low = mid + 1;
  }
  return low;
}

// The index of the card that holds the keyboard focus, or -1.
function focusedCard(container) {
  const active = document.activeElement;
  if (!active || !container.contains(active)) return -1;
  const card = active.closest('#entries > *');
  const key = card && cardKeys.get(card);
  // The positions by key are made only when the focus is in the list.
  entryWindow.index ??= new Map(entryWindow.cards.map((entry, n) => [entry.key, n]));
  return key && entryWindow.index.has(key) ? entryWindow.index.get(key) : -1;
}

// Puts the rows on screen (and the margin) into the page. A row's height is measured once it
// is shown, and the window is placed again when that differs from what was assumed or when the
// page's scroll position moved under it (a shorter list clamps it).
//
// A new list (a keystroke) is placed where the screen was last seen and with the heights known,
// without making the engine lay out the page first: scrolling, resizing and a change of what
// stands above the list all place the window anew, so that spot is current. A row whose height
// had to be guessed is checked against the real layout once the frame is drawn.
function placeWindow(container = $('entries'), quick = false) {
  if (quick && entryWindow.geometry && entryWindow.viewTop !== null) {
    const { columns, gap, list } = entryWindow.geometry;
    const offsets = rowOffsets(entryWindow.cards, columns, gap, list);
    // Only a list that still reaches below the screen keeps the page's scroll position: one that
    // ends higher up makes the page shorter, the engine moves the screen up, and the window has
    // to be placed from a fresh layout.
    const { rows, tops } = offsets;
    if (rows > 0 && tops[rows] - gap >= entryWindow.viewTop + window.innerHeight) {
      if (placeWindowOnce(container, entryWindow.viewTop, offsets)) checkEntryWindowLater();
      return;
    }
  }
  for (let pass = 0; pass < 3; pass++) {
    const top = -container.getBoundingClientRect().top;
    entryWindow.viewTop = top;
    if (!placeWindowOnce(container, top)) return;
  }
}

// Places the window for the screen's top at `viewTop`. `quickOffsets`, the row offsets already
// made for the current geometry, places it without a layout.
function placeWindowOnce(container, viewTop, quickOffsets = null) {
  const { cards } = entryWindow;
  const { columns, gap, list } = windowGeometry(container);
  const quick = quickOffsets !== null;
  const { rows, kinds, tops } = quickOffsets ?? rowOffsets(cards, columns, gap, list);
  const margin = Math.max(300, window.innerHeight / 2);
  let first = Math.min(rowAt(tops, rows, gap, viewTop - margin), Math.max(0, rows - 1));
  let last = Math.max(first + 1, Math.min(rows, rowAt(tops, rows, gap, viewTop + window.innerHeight + margin) + 1));
  // The focused card and its neighbours stay, so that Tab and Shift+Tab find the next card.
  const focus = focusedCard(container);
  if (focus !== -1) {
    const row = Math.floor(focus / columns);
    if (row >= first - FOCUS_REACH && row < last + FOCUS_REACH) {
      first = Math.max(0, Math.min(first, row - 1));
      last = Math.min(rows, Math.max(last, row + 2));
    }
  }
  const start = first * columns;
  const end = Math.min(cards.length, last * columns);
  fillWindow(container, start, end);
  const paddingTop = `${tops[first]}px`;
  const paddingBottom = `${rows ? tops[rows] - tops[last] : 0}px`;
  if (container.style.paddingTop !== paddingTop) container.style.paddingTop = paddingTop;
  if (container.style.paddingBottom !== paddingBottom) container.style.paddingBottom = paddingBottom;
  // Placed without a layout: worth a check only where a row's height was guessed.
  if (quick) return kinds.slice(first, last).some((kind) => !entryWindow.heights.has(kind));

  // Measure what is shown; the first card of a row is stretched to the row's height.
  let changed = false;
  const children = container.children;
  for (let row = first; row < last; row++) {
    const element = children[(row - first) * columns];
    if (!element) break;
    const height = element.offsetHeight;
    if (height <= 0) continue;
    // Kept even when the guess was right: a measured height needs no check after a keystroke.
    if (Math.abs(height - rowHeight(kinds[row], list)) > 0.5) changed = true;
    entryWindow.heights.set(kinds[row], height);
  }
  if (changed) return true;
  // Still on screen after the layout (the scroll position may have been clamped)?
  const after = -container.getBoundingClientRect().top;
  if (!rows || Math.abs(after - viewTop) < 1) return false;
  return (first > 0 && after - margin / 2 < tops[first])
    || (last < rows && after + window.innerHeight + margin / 2 > tops[last]);
}

// After the frame is drawn: the real layout confirms the window or moves it.
function checkEntryWindowLater() {
  if (entryWindow.checking) return;
  entryWindow.checking = requestAnimationFrame(() => setTimeout(() => {
    entryWindow.checking = 0;
    if (entryWindow.cards.length) placeWindow();
  }, 0));
}

function fillWindow(container, start, end) {
  const { cards } = entryWindow;
  const wanted = new Set();
  for (let n = start; n < end; n++) wanted.add(cards[n].key);
  // Cards that left the window go first; the others stay where they are for now.
  for (const child of [...container.children]) {
    const key = cardKeys.get(child);
    if (!key || !wanted.has(key)) child.remove();
  }
  const used = new Set();
  const elements = cardElements(cards, start, end, used);
  let cursor = container.firstElementChild;
  elements.forEach((element, n) => {
    const index = start + n;
    cardKeys.set(element, cards[index].key);
    if (cards[index].kind !== 'create') {
      setAttr(element, 'aria-posinset', String(index + 1));
      setAttr(element, 'aria-setsize', String(entryWindow.setSize));
    }
    // Cards that stay keep their place; only those out of order move.
    if (element === cursor) cursor = cursor.nextElementSibling;
    else container.insertBefore(element, cursor);
  });
  // Whatever is left after the cursor was shown for an older list.
  while (cursor) {
    const stale = cursor;
    cursor = cursor.nextElementSibling;
    stale.remove();
  }
  entryWindow.start = start;
  entryWindow.end = end;
  trimCardCache(end - start);
}

// The window went into the tray: the spare cards only speed up the next keystroke, and a day in
// the tray need not hold them.
function dropSpareCards() {
  trimCardCache(entryWindow.end - entryWindow.start, 0);
}

// Scrolling and resizing move the window once per frame.
function followEntryWindow() {
  if (entryWindow.scheduled || !entryWindow.cards.length) return;
  entryWindow.scheduled = requestAnimationFrame(() => {
    entryWindow.scheduled = 0;
    if (entryWindow.cards.length) placeWindow();
  });
}

// Tab into the list from above lands on its first card, Shift+Tab from below on its last, even
// when the window shows rows further down or up: the keyboard order is that of the whole list.
function enterEntryWindow(event) {
  const container = $('entries');
  const direction = entryWindow.tabbing;
  const from = event.relatedTarget;
  const { cards } = entryWindow;
  if (!direction || !cards.length || (from instanceof Node && container.contains(from))) {
    if (entryWindow.cards.length) placeWindow(container);
    return;
  }
  const target = direction > 0 ? 0 : cards.length - 1;
  if (focusedCard(container) === target) {
    placeWindow(container);
    return;
  }
  // Bring that end of the list on screen, show it, and move the focus there.
  const box = container.getBoundingClientRect();
  if (direction > 0) {
    window.scrollBy(0, box.top - Math.min(window.innerHeight / 3, 120));
  } else {
    window.scrollBy(0, box.bottom - window.innerHeight + 24);
  }
  placeWindow(container);
  const element = container.children[target - entryWindow.start];
  if (!element) return;
  const focusable = [...element.querySelectorAll('button, [href]'), element]
    .filter((candidate) => candidate.matches('button, [href]') && !candidate.disabled);
  const next = direction > 0 ? focusable[0] : focusable[focusable.length - 1];
  if (next) next.focus();
}

function wireEntryWindow() {
  const container = $('entries');
  window.addEventListener('scroll', followEntryWindow, { passive: true });
  window.addEventListener('resize', followEntryWindow);
  // The column count and the card heights follow the area's width, which changes with the
  // window and with the sidebar.
  let width = -1;
  new ResizeObserver((changes) => {
    const now = changes[changes.length - 1].contentRect.width;
    if (now === width) return;
    width = now;
    forgetGeometry();
    followEntryWindow();
  }).observe(container);
  // What stands above the list moves it on the page.
  const above = new ResizeObserver(() => {
    entryWindow.viewTop = null;
    followEntryWindow();
  });
  for (const element of [document.querySelector('.topbar'), $('breadcrumbs'), $('folder-section'),
    document.querySelector('.entries-header'), document.querySelector('.toolbar')]) {
    if (element) above.observe(element);
  }
  document.addEventListener('keydown', (event) => {
    entryWindow.tabbing = event.key === 'Tab' ? (event.shiftKey ? -1 : 1) : 0;
  }, true);
  document.addEventListener('keyup', () => { entryWindow.tabbing = 0; }, true);
  document.addEventListener('pointerdown', () => { entryWindow.tabbing = 0; }, true);
  container.addEventListener('focusin', enterEntryWindow);
}

const EMPTY_STATES = {
  search: ['Noch nichts gefunden.', 'Versuche einen anderen Suchbegriff oder Filter.', 'Filter zurücksetzen'],
  shared: ['Platz für Gemeinsames.', 'Hier erscheinen Einträge, die andere mit dir teilen.', 'Alle Einträge ansehen'],
  favorites: ['Deine Favoriten warten.', 'Markiere einen Eintrag mit einem Stern.', 'Alle Einträge ansehen'],
  start: ['Hier beginnt dein Kesto.', 'Erstelle deinen ersten Eintrag in diesem Bereich.', 'Eintrag erstellen'],
};

function render() {
  keepFocus(redraw);
}

// A search keystroke changes the listed entries and their count, nothing in the folder tree.
function renderSearch() {
  keepFocus(() => redraw(false));
}

// What follows from the data alone: the folder counts and chains and the navigation counts.
// Every change replaces `model.data`, so they are made once per data and kept until then; a
// search keystroke reuses them.
const derived = { data: null };

function dataTotals() {
  if (derived.data === model.data) return derived;
  const { counts, chains } = countByFolder();
  let own = 0;
  let favorites = 0;
  let direct = 0;
  for (const entry of model.data.entries) {
    if (!entry) continue;
    if (!entry.sharedBy) {
      own += 1;
      if (entry.favorite) favorites += 1;
    } else if (!entry.groupId) {
      direct += 1;
    }
  }
  const groups = new Set();
  for (const folder of model.data.folders) {
    if (folder && folder.groupRoot) groups.add(folder.groupId ?? folder.id);
  }
  Object.assign(derived, { data: model.data, counts, chains, own, favorites, shared: direct + groups.size });
  return derived;
}

// The card of each entry object, made once: a keystroke lists the same objects again.
const entryCards = new WeakMap();

function cardOf(entry) {
  let card = entryCards.get(entry);
  if (!card) {
    card = { key: `e:${entry.id}`, kind: entry.sharedBy ? 'shared' : 'entry', make: () => entryCard(entry) };
    entryCards.set(entry, card);
  }
  return card;
}

// Writes that change nothing are left out: even an unchanged attribute makes the engine match
// the element's style again, and a keystroke redraws the same header many times over.
function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function setFlag(element, name, value) {
  if (element[name] !== value) element[name] = value;
}

function setAttr(element, name, value) {
  if (value === null) {
    if (element.hasAttribute(name)) element.removeAttribute(name);
  } else if (element.getAttribute(name) !== value) {
    element.setAttribute(name, value);
  }
}

function redraw(tree = true) {
  const totals = dataTotals();
  const { counts, chains } = totals;
  const group = activeGroup();

  // Counts
  setText($('all-count'), String(totals.own));
  setText($('favorite-count'), String(totals.favorites));
  setText($('shared-count'), String(totals.shared));

  // Navigation highlight
  const highlighted = group ? 'shared' : views.view;
  for (const item of document.querySelectorAll('#main-nav [data-view]')) {
    const active = item.dataset.view === highlighted;
    item.classList.toggle('active', active);
    setAttr(item, 'aria-current', active ? 'page' : null);
  }

  if (tree) renderTree(counts);

  // Heading
  if (group) setHeading('Gruppeneinträge ');
  else if (views.view === 'shared') setHeading('Direkte Freigaben ');
  else if (views.view === 'favorites') setHeading('Deine Favoriten ');
  else setHeading('Deine Einträge ');

  // Buttons
  setFlag($('new-entry'), 'hidden', views.view === 'shared');
  setFlag($('new-entry'), 'disabled', !model.loaded);
  setFlag($('subfolder-option'), 'hidden', views.view !== 'folder');
  // With the subfolder option the toolbar needs more room than one row has below 1440 px; the
  // style sheet stacks it then (the engine does not restyle a :has() rule reliably).
  document.querySelector('.toolbar').classList.toggle('with-subfolders', views.view === 'folder');
  setFlag($('include-subfolders'), 'checked', views.includeSubfolders);
  setFlag($('add-folder'), 'disabled', !model.loaded || views.view === 'shared');

  renderBreadcrumbs();

  // Folder cards
  const folderTiles = ['all', 'folder', 'shared'].includes(views.view) ? folderCards(counts) : [];
  setMarkup($('folder-cards'), folderTiles.join(''));
  setFlag($('folder-section'), 'hidden', folderTiles.length === 0);

  // Type filters
  for (const button of document.querySelectorAll('.filters [data-filter]')) {
    const active = button.dataset.filter === views.filter;
    button.classList.toggle('active', active);
    setAttr(button, 'aria-pressed', String(active));
  }

  // Without data the entry area keeps what start-up put there (signed out, unreachable).
  if (!model.loaded) return;

  views.unreachableShown = false;
  const query = lower($('search').value.trim());
  const sorted = allEntriesSorted();
  const listed = sorted
    ? listedEntries(query, chains, sorted, query ? sortedSearchTexts(sorted) : null)
    : sortEntries(listedEntries(query, chains));
  setText($('result-count'), String(listed.length));

  const cards = listed.map(cardOf);
  if (views.showCreateEntry && model.loaded && views.view !== 'shared' && listed.length > 0) {
    cards.push({ key: 'create', kind: 'create', make: () => `<button type="button" id="create-entry" class="entry-card create-entry">${glyph('plus')}`
      + '<span>Neuer Eintrag</span></button>' });
  }
  placeCards($('entries'), cards);

  const empty = $('empty-state');
  if (listed.length > 0 || (views.view === 'shared' && folderTiles.length > 0)) {
    setFlag(empty, 'hidden', true);
  } else {
    let row = EMPTY_STATES.start;
    if (query || views.filter !== 'all') row = EMPTY_STATES.search;
    else if (views.view === 'shared') row = EMPTY_STATES.shared;
    else if (views.view === 'favorites') row = EMPTY_STATES.favorites;
    showEmptyState(row[0], row[1]);
    $('empty-action').textContent = row[2];
  }
}

function renderTree(counts) {
  const folderCounts = counts || dataTotals().counts;
  const groupTree = views.view === 'shared' || activeGroup() !== null;
  setText($('folder-nav-label'), groupTree ? 'GRUPPENORDNER' : 'ORDNER');
  const shown = views.view === 'folder' ? String(views.folderId) : null;
  const folders = model.data.folders.filter((folder) => folder && (groupTree ? Boolean(folder.groupId) : !folder.groupId));
  const children = new Map();
  const roots = [];
  for (const folder of folders) {
    if (isTopLevel(folder)) {
      roots.push(folder);
    } else {
      const key = String(folder.parentId);
      if (!children.has(key)) children.set(key, []);
      children.get(key).push(folder);
    }
  }
  const branch = new Set();
  const row = (folder) => {
    const key = String(folder.id);
    if (branch.has(key)) return '';
    branch.add(key);
    const kids = children.get(key) || [];
    const name = String(folder.name ?? '');
    const open = !views.collapsed.has(key);
    const id = escapeHtml(folder.id);
    const active = shown === key;
    const toggle = kids.length
      ? `<button type="button" class="tree-toggle${open ? ' expanded' : ''}" data-collapse="${id}"`
        + ` aria-expanded="${open}" aria-label="${escapeHtml(`Unterordner von ${name} ${open ? 'ausblenden' : 'anzeigen'}`)}">`
        + `${open ? '−' : '+'}</button>`
      : '<span class="tree-toggle-placeholder" aria-hidden="true"></span>';
    let html = `<div class="tree-item"><div class="tree-row${active ? ' active' : ''}">${toggle}`
      // The name may be cut in the narrow sidebar: the tooltip shows it whole.
      + `<button type="button" class="tree-link" data-folder="${id}" title="${escapeHtml(name)}"`
      + `${active ? ' aria-current="page"' : ''}>`
      + `${icon(folder, 'folder')}<span class="tree-name">${escapeHtml(name)}</span>`
      + `<small class="tree-count">${folderCounts.get(key) || 0}</small></button>`
      + `<button type="button" class="icon-button tree-edit" data-edit-folder="${id}"`
      + ` aria-label="${escapeHtml(`${name} bearbeiten`)}">${glyph('edit')}</button></div>`;
    if (open && kids.length) html += `<div class="tree-children">${kids.map(row).join('')}</div>`;
    html += '</div>';
    branch.delete(key);
    return html;
  };
  setMarkup($('folder-tree'), roots.map(row).join(''));
}

// Sets a region's markup unless it already shows exactly that markup, so that a search
// keystroke does not rebuild the folder tree it leaves as it is.
const shownMarkup = new WeakMap();

function setMarkup(container, html) {
  const shown = shownMarkup.get(container);
  if (shown && shown.html === html && shown.first === container.firstChild
    && shown.count === container.childNodes.length) return;
  container.innerHTML = html;
  shownMarkup.set(container, { html, first: container.firstChild, count: container.childNodes.length });
}

function navigate(nextView, id = null) {
  views.view = nextView;
  views.folderId = id;
  views.filter = 'all';
  $('search').value = '';
  closeSidebar();
  render();
}

function emptyAction() {
  if (!model.loaded || views.unreachableShown) return retryStart();
  if ($('search').value.trim() || views.filter !== 'all') {
    $('search').value = '';
    views.filter = 'all';
    return render();
  }
  if (views.view === 'shared' || views.view === 'favorites') return navigate('all');
  return openEditor();
}

function toggleBranch(id) {
  const key = String(id);
  if (views.collapsed.has(key)) views.collapsed.delete(key);
  else views.collapsed.add(key);
  keepFocus(() => renderTree());
}
