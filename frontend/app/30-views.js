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
  node.nodeValue = text;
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

function listedEntries(query, chains) {
  const current = views.view === 'folder' && views.folderId !== null ? String(views.folderId) : null;
  const result = [];
  for (const entry of model.data.entries) {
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
    if (query && !searchText(entry).includes(query)) continue;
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

function sortEntries(entries) {
  if ($('sort').value === 'name') {
    return entries.slice().sort((a, b) => collator.compare(String(a.title ?? ''), String(b.title ?? '')));
  }
  const times = new Map(entries.map((entry) => [entry, entryTime(entry)]));
  return entries.slice().sort((a, b) => {
    const ta = times.get(a);
    const tb = times.get(b);
    if (Number.isNaN(ta) || Number.isNaN(tb)) return 0;
    return tb - ta;
  });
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
  $('breadcrumbs').innerHTML = parts.join('');
}

// The cards on the page by key, with the markup each was made from. A redraw keeps every card
// whose markup is unchanged and only removes, inserts or replaces the others, so a search
// keystroke costs the cards that come and go, not a rebuild of all of them.
const cardCache = new Map();
const cardKeys = new WeakMap();  // element -> key
// A long list is put in place in slices: the first covers far more than a screen and is placed
// before the next frame; the rest follow in later tasks, so a keystroke answers within a frame
// while every card still ends up in the page, in order, for the keyboard and screen readers.
const FIRST_SLICE = 60;
const LATER_SLICE = 400;
let placing = 0;

function stopPlacingCards() {
  placing += 1;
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
      cardCache.set(key, { html, element: made[n] });
    });
  }
  return elements;
}

function placeCards(container, cards) {
  const run = ++placing;
  const keys = new Set(cards.map((card) => card.key));
  // Cards whose entry is no longer listed go first; the others stay where they are for now.
  for (const child of [...container.children]) {
    const key = cardKeys.get(child);
    if (!key || !keys.has(key)) child.remove();
  }
  const used = new Set();
  let cursor = container.firstElementChild;
  let next = 0;
  const slice = (size) => {
    const to = Math.min(cards.length, next + size);
    const elements = cardElements(cards, next, to, used);
    elements.forEach((element, n) => {
      cardKeys.set(element, cards[next + n].key);
      // Cards that stay keep their place; only those out of order move.
      if (element === cursor) cursor = cursor.nextElementSibling;
      else container.insertBefore(element, cursor);
    });
    next = to;
  };
  slice(FIRST_SLICE);
  const finish = () => {
    // Whatever is left after the cursor was shown for an older list.
    while (cursor) {
      const stale = cursor;
      cursor = cursor.nextElementSibling;
      stale.remove();
    }
    // Cards of entries that are gone from the list are forgotten.
    if (cardCache.size > model.data.entries.length + 1) {
      const live = new Set(model.data.entries.map((entry) => entry && `e:${entry.id}`));
      for (const key of cardCache.keys()) {
        if (key !== 'create' && !live.has(key)) cardCache.delete(key);
      }
    }
  };
  if (next >= cards.length) return finish();
  const later = () => {
    if (run !== placing) return;
    slice(LATER_SLICE);
    if (next < cards.length) setTimeout(later, 0);
    else finish();
  };
  setTimeout(later, 0);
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

function redraw() {
  const { counts, chains } = countByFolder();
  const group = activeGroup();

  // Counts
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
  $('all-count').textContent = String(own);
  $('favorite-count').textContent = String(favorites);
  $('shared-count').textContent = String(direct + groups.size);

  // Navigation highlight
  const highlighted = group ? 'shared' : views.view;
  for (const item of document.querySelectorAll('#main-nav [data-view]')) {
    const active = item.dataset.view === highlighted;
    item.classList.toggle('active', active);
    if (active) item.setAttribute('aria-current', 'page');
    else item.removeAttribute('aria-current');
  }

  renderTree(counts);

  // Heading
  if (group) setHeading('Gruppeneinträge ');
  else if (views.view === 'shared') setHeading('Direkte Freigaben ');
  else if (views.view === 'favorites') setHeading('Deine Favoriten ');
  else setHeading('Deine Einträge ');

  // Buttons
  $('new-entry').hidden = views.view === 'shared';
  $('new-entry').disabled = !model.loaded;
  $('subfolder-option').hidden = views.view !== 'folder';
  $('include-subfolders').checked = views.includeSubfolders;
  $('add-folder').disabled = !model.loaded || views.view === 'shared';

  renderBreadcrumbs();

  // Folder cards
  const folderTiles = ['all', 'folder', 'shared'].includes(views.view) ? folderCards(counts) : [];
  setMarkup($('folder-cards'), folderTiles.join(''));
  $('folder-section').hidden = folderTiles.length === 0;

  // Type filters
  for (const button of document.querySelectorAll('.filters [data-filter]')) {
    const active = button.dataset.filter === views.filter;
    button.classList.toggle('active', active);
    button.setAttribute('aria-pressed', String(active));
  }

  // Without data the entry area keeps what start-up put there (signed out, unreachable).
  if (!model.loaded) return;

  views.unreachableShown = false;
  const query = lower($('search').value.trim());
  const listed = sortEntries(listedEntries(query, chains));
  $('result-count').textContent = String(listed.length);

  const cards = listed.map((entry) => ({ key: `e:${entry.id}`, make: () => entryCard(entry) }));
  if (views.showCreateEntry && model.loaded && views.view !== 'shared' && listed.length > 0) {
    cards.push({ key: 'create', make: () => `<button type="button" id="create-entry" class="entry-card create-entry">${glyph('plus')}`
      + '<span>Neuer Eintrag</span></button>' });
  }
  placeCards($('entries'), cards);

  const empty = $('empty-state');
  if (listed.length > 0 || (views.view === 'shared' && folderTiles.length > 0)) {
    empty.hidden = true;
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
  const folderCounts = counts || countByFolder().counts;
  const groupTree = views.view === 'shared' || activeGroup() !== null;
  $('folder-nav-label').textContent = groupTree ? 'GRUPPENORDNER' : 'ORDNER';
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
  const shown = views.view === 'folder' ? String(views.folderId) : null;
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
      + `<button type="button" class="tree-link" data-folder="${id}"${active ? ' aria-current="page"' : ''}>`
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
  if (!model.loaded || views.unreachableShown) return init();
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
