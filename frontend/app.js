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

  // ---------------------------------------------------------------------------------------------
  // Data helpers
  // ---------------------------------------------------------------------------------------------

  const typeNames = { password: 'Passwort', kv: 'Key / Value', text: 'Freitext' };

  const sameId = (a, b) => a !== null && a !== undefined && b !== null && b !== undefined
    && String(a) === String(b);

  // Folder lookup by id, rebuilt whenever the list object or its folders change.
  let folderIndex = null;
  let folderIndexSource = null;
  let folderIndexLength = -1;

  function folderMap() {
    const folders = data.folders;
    if (folderIndex && folderIndexSource === folders && folderIndexLength === folders.length) return folderIndex;
    folderIndex = new Map();
    for (const folder of folders) {
      if (folder && folder.id !== null && folder.id !== undefined && !folderIndex.has(String(folder.id))) {
        folderIndex.set(String(folder.id), folder);
      }
    }
    folderIndexSource = folders;
    folderIndexLength = folders.length;
    return folderIndex;
  }

  function findFolder(id) {
    return id === null || id === undefined ? undefined : folderMap().get(String(id));
  }

  // Chain of folders from the top level down to `id`. A loop in the parent links ends the walk.
  function pathFor(id) {
    const chain = [];
    const seen = new Set();
    let folder = findFolder(id);
    while (folder && !seen.has(String(folder.id))) {
      seen.add(String(folder.id));
      chain.push(folder);
      folder = findFolder(folder.parentId);
    }
    return chain.reverse();
  }

  function folderName(id) {
    const folder = findFolder(id);
    return folder ? String(folder.name ?? '') : 'Ohne Ordner';
  }

  function ownEntries() {
    return data.entries.filter((entry) => !entry.sharedBy);
  }

  function activeGroup() {
    if (view !== 'folder') return null;
    const folder = findFolder(folderId);
    return folder && folder.groupId ? folder.groupId : null;
  }

  function inFolder(entry, id) {
    return pathFor(entry.folderId).some((folder) => sameId(folder.id, id));
  }

  const dateFormat = new Intl.DateTimeFormat('de-DE', { day: '2-digit', month: 'short' });

  function parseTime(value) {
    if (value === null || value === undefined || value === '') return NaN;
    return new Date(value).getTime();
  }

  function dateText(value) {
    const time = parseTime(value);
    return Number.isNaN(time) ? 'Unbekannt' : dateFormat.format(time);
  }

  const isDirectShare = (entry) => Boolean(entry.sharedBy) && !entry.groupId;

  function isTopLevel(folder) {
    return folder.parentId === null || folder.parentId === undefined || !findFolder(folder.parentId);
  }

  // Entries in each folder or below it, counted in one pass over the entries: each entry adds
  // one to every folder on its chain (chains are worked out once per folder).
  function countByFolder() {
    const counts = new Map();
    const chains = new Map();
    for (const entry of data.entries) {
      const key = entry.folderId === null || entry.folderId === undefined ? null : String(entry.folderId);
      if (key === null) continue;
      let chain = chains.get(key);
      if (!chain) {
        chain = pathFor(key).map((folder) => String(folder.id));
        chains.set(key, chain);
      }
      for (const id of chain) counts.set(id, (counts.get(id) || 0) + 1);
    }
    return { counts, chains };
  }

  // ---------------------------------------------------------------------------------------------
  // Views: counts, tree, cards, list
  // ---------------------------------------------------------------------------------------------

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

  function searchText(entry) {
    const parts = [entry.title, entry.username, entry.url, entry.notes, entry.text, entry.sharedBy,
      folderName(entry.folderId)];
    if (Array.isArray(entry.pairs)) {
      for (const pair of entry.pairs) parts.push(pair && pair.key);
    }
    return lower(parts.map((part) => (part === null || part === undefined ? '' : String(part))).join(' '));
  }

  function listedEntries(query, chains) {
    const current = view === 'folder' && folderId !== null ? String(folderId) : null;
    const result = [];
    for (const entry of data.entries) {
      if (!entry || typeof entry !== 'object') continue;
      if (view === 'shared' && !isDirectShare(entry)) continue;
      if ((view === 'all' || view === 'favorites') && entry.sharedBy) continue;
      if (view === 'favorites' && !entry.favorite) continue;
      if (view === 'folder') {
        if (current === null) continue;
        const key = entry.folderId === null || entry.folderId === undefined ? null : String(entry.folderId);
        if (key !== current) {
          if (!includeSubfolders || key === null) continue;
          let chain = chains.get(key);
          if (!chain) {
            chain = pathFor(key).map((folder) => String(folder.id));
            chains.set(key, chain);
          }
          if (!chain.includes(current)) continue;
        }
      }
      if (filter !== 'all' && entry.type !== filter) continue;
      if (query && !searchText(entry).includes(query)) continue;
      result.push(entry);
    }
    return result;
  }

  function sortEntries(entries) {
    if ($('sort').value === 'name') {
      return entries.slice().sort((a, b) => collator.compare(String(a.title ?? ''), String(b.title ?? '')));
    }
    const times = new Map(entries.map((entry) => [entry, parseTime(entry.updatedAt)]));
    return entries.slice().sort((a, b) => {
      const ta = times.get(a);
      const tb = times.get(b);
      if (Number.isNaN(ta) || Number.isNaN(tb)) return 0;
      return tb - ta;
    });
  }

  function folderCards(counts) {
    let folders = [];
    if (view === 'shared') folders = data.folders.filter((folder) => folder.groupRoot);
    else if (view === 'folder') folders = data.folders.filter((folder) => sameId(folder.parentId, folderId));
    else if (view === 'all') folders = data.folders.filter((folder) => !folder.groupId && isTopLevel(folder));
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
    const chain = view === 'folder' ? pathFor(folderId) : [];
    if (chain.length) {
      chain.forEach((folder, index) => {
        const current = index === chain.length - 1 ? ' aria-current="page"' : '';
        parts.push(glyph('chevron'), `<button type="button" class="crumb" data-folder="${escapeHtml(folder.id)}"${current}>`
          + `${escapeHtml(folder.name ?? '')}</button>`);
      });
    } else {
      const names = { all: 'Alle Einträge', favorites: 'Favoriten', shared: 'Mit mir geteilt' };
      const name = names[view] || folderName(folderId);
      parts.push(glyph('chevron'), `<span class="crumb-current" aria-current="page">${escapeHtml(name)}</span>`);
    }
    $('breadcrumbs').innerHTML = parts.join('');
  }

  const EMPTY_STATES = {
    search: ['Noch nichts gefunden.', 'Versuche einen anderen Suchbegriff oder Filter.', 'Filter zurücksetzen'],
    shared: ['Platz für Gemeinsames.', 'Hier erscheinen Einträge, die andere mit dir teilen.', 'Alle Einträge ansehen'],
    favorites: ['Deine Favoriten warten.', 'Markiere einen Eintrag mit einem Stern.', 'Alle Einträge ansehen'],
    start: ['Hier beginnt dein Kesto.', 'Erstelle deinen ersten Eintrag in diesem Bereich.', 'Eintrag erstellen'],
  };

  function render() {
    const { counts, chains } = countByFolder();
    const group = activeGroup();

    // Counts
    let own = 0;
    let favorites = 0;
    let direct = 0;
    for (const entry of data.entries) {
      if (!entry) continue;
      if (!entry.sharedBy) {
        own += 1;
        if (entry.favorite) favorites += 1;
      } else if (!entry.groupId) {
        direct += 1;
      }
    }
    const groups = new Set();
    for (const folder of data.folders) {
      if (folder && folder.groupRoot) groups.add(folder.groupId ?? folder.id);
    }
    $('all-count').textContent = String(own);
    $('favorite-count').textContent = String(favorites);
    $('shared-count').textContent = String(direct + groups.size);

    // Navigation highlight
    const highlighted = group ? 'shared' : view;
    for (const item of document.querySelectorAll('#main-nav [data-view]')) {
      const active = item.dataset.view === highlighted;
      item.classList.toggle('active', active);
      if (active) item.setAttribute('aria-current', 'page');
      else item.removeAttribute('aria-current');
    }

    renderTree(counts);

    // Heading
    if (group) setHeading('Gruppeneinträge ');
    else if (view === 'shared') setHeading('Direkte Freigaben ');
    else if (view === 'favorites') setHeading('Deine Favoriten ');
    else setHeading('Deine Einträge ');

    // Buttons
    $('new-entry').hidden = view === 'shared';
    $('new-entry').disabled = !loaded;
    $('subfolder-option').hidden = view !== 'folder';
    $('include-subfolders').checked = includeSubfolders;
    $('add-folder').disabled = !loaded || view === 'shared';

    renderBreadcrumbs();

    // Folder cards
    const cards = ['all', 'folder', 'shared'].includes(view) ? folderCards(counts) : [];
    $('folder-cards').innerHTML = cards.join('');
    $('folder-section').hidden = cards.length === 0;

    // Type filters
    for (const button of document.querySelectorAll('.filters [data-filter]')) {
      const active = button.dataset.filter === filter;
      button.classList.toggle('active', active);
      button.setAttribute('aria-pressed', String(active));
    }

    // Without data the entry area keeps what start-up put there (signed out, unreachable).
    if (!loaded) return;

    unreachableShown = false;
    const query = lower($('search').value.trim());
    const listed = sortEntries(listedEntries(query, chains));
    $('result-count').textContent = String(listed.length);

    const markup = listed.map(entryCard);
    if (showCreateEntry && loaded && view !== 'shared' && listed.length > 0) {
      markup.push(`<button type="button" id="create-entry" class="entry-card create-entry">${glyph('plus')}`
        + '<span>Neuer Eintrag</span></button>');
    }
    $('entries').innerHTML = markup.join('');

    const empty = $('empty-state');
    if (listed.length > 0 || (view === 'shared' && cards.length > 0)) {
      empty.hidden = true;
    } else {
      let row = EMPTY_STATES.start;
      if (query || filter !== 'all') row = EMPTY_STATES.search;
      else if (view === 'shared') row = EMPTY_STATES.shared;
      else if (view === 'favorites') row = EMPTY_STATES.favorites;
      showEmptyState(row[0], row[1]);
      $('empty-action').textContent = row[2];
    }
  }

  function renderTree(counts) {
    const folderCounts = counts || countByFolder().counts;
    const groupTree = view === 'shared' || activeGroup() !== null;
    $('folder-nav-label').textContent = groupTree ? 'GRUPPENORDNER' : 'ORDNER';
    const folders = data.folders.filter((folder) => folder && (groupTree ? Boolean(folder.groupId) : !folder.groupId));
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
    const shown = view === 'folder' ? String(folderId) : null;
    const branch = new Set();
    const row = (folder) => {
      const key = String(folder.id);
      if (branch.has(key)) return '';
      branch.add(key);
      const kids = children.get(key) || [];
      const name = String(folder.name ?? '');
      const open = !collapsed.has(key);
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
    $('folder-tree').innerHTML = roots.map(row).join('');
  }

  function navigate(nextView, id = null) {
    view = nextView;
    folderId = id;
    filter = 'all';
    $('search').value = '';
    closeSidebar();
    render();
  }

  function emptyAction() {
    if (!loaded || unreachableShown) return init();
    if ($('search').value.trim() || filter !== 'all') {
      $('search').value = '';
      filter = 'all';
      return render();
    }
    if (view === 'shared' || view === 'favorites') return navigate('all');
    return openEditor();
  }

  function toggleBranch(id) {
    const key = String(id);
    if (collapsed.has(key)) collapsed.delete(key);
    else collapsed.add(key);
    renderTree();
  }

  function onKeydown(event) {
    const sidebar = $('sidebar');
    if (sidebar.classList.contains('open')) {
      if (event.key === 'Escape') {
        event.preventDefault();
        closeSidebar();
        $('menu-toggle').focus();
        return;
      }
      if (event.key === 'Tab') {
        trapSidebarFocus(event);
        return;
      }
    }
    if (event.key === '/' && !event.ctrlKey && !event.metaKey && !event.altKey) {
      const target = event.target instanceof Element ? event.target : null;
      if (target && (target.closest('input, textarea, select') || target.isContentEditable)) return;
      if (anyDialogOpen()) return;
      event.preventDefault();
      $('search').focus();
    }
  }

  function trapSidebarFocus(event) {
    const items = [...$('sidebar').querySelectorAll('a[href], button:not([disabled])')]
      .filter((element) => !element.hidden && element.getClientRects().length > 0);
    if (!items.length) return;
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || !items.includes(active))) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !items.includes(active))) {
      event.preventDefault();
      first.focus();
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Layout and sidebar
  // ---------------------------------------------------------------------------------------------

  function setEntryLayout(list) {
    $('entries').classList.toggle('list', Boolean(list));
    const listButton = $('list-view');
    const gridButton = $('grid-view');
    listButton.classList.toggle('active', Boolean(list));
    gridButton.classList.toggle('active', !list);
    listButton.setAttribute('aria-pressed', String(Boolean(list)));
    gridButton.setAttribute('aria-pressed', String(!list));
  }

  function openSidebar() {
    const body = document.body;
    const sidebar = $('sidebar');
    if (narrowQuery.matches && sidebarScrollY === null) {
      // Keep the page from scrolling underneath the overlay.
      sidebarScrollY = window.scrollY;
      body.style.top = `-${sidebarScrollY}px`;
      body.classList.add('sidebar-scroll-locked');
    }
    sidebar.inert = false;
    sidebar.classList.add('open');
    $('sidebar-backdrop').hidden = false;
    $('menu-toggle').setAttribute('aria-expanded', 'true');
    sidebar.setAttribute('role', 'dialog');
    sidebar.setAttribute('aria-modal', 'true');
    $('main').inert = true;
    sidebar.querySelector('.brand').focus();
  }

  function closeSidebar() {
    const body = document.body;
    const sidebar = $('sidebar');
    sidebar.classList.remove('open');
    if (sidebarScrollY !== null) {
      const y = sidebarScrollY;
      sidebarScrollY = null;
      body.classList.remove('sidebar-scroll-locked');
      body.style.top = '';
      window.scrollTo(0, y);
    }
    $('sidebar-backdrop').hidden = true;
    const expanded = wideQuery.matches && !desktopSidebarCollapsed;
    const toggle = $('menu-toggle');
    toggle.setAttribute('aria-expanded', String(expanded));
    toggle.setAttribute('aria-label', expanded ? 'Navigation einklappen' : 'Navigation öffnen');
    sidebar.removeAttribute('role');
    sidebar.removeAttribute('aria-modal');
    $('main').inert = false;
    sidebar.inert = !expanded;
  }

  function toggleMenu() {
    if (narrowQuery.matches) {
      openSidebar();
      return;
    }
    desktopSidebarCollapsed = !desktopSidebarCollapsed;
    document.body.classList.toggle('sidebar-collapsed', desktopSidebarCollapsed);
    closeSidebar();
  }

  // ---------------------------------------------------------------------------------------------
  // Entry detail
  // ---------------------------------------------------------------------------------------------

  const MASK = '••••••••••••';
  const DETAIL_EYEBROWS = { password: 'PASSWORT', text: 'FREITEXT', kv: 'SCHLÜSSEL & WERTE' };

  function findEntry(id) {
    return data.entries.find((entry) => sameId(entry.id, id));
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
    currentDetailEntry = null;
    currentDetailId = null;
    detailValues = [];
  }

  async function openDetail(id) {
    const request = ++detailRequest;
    forgetDetail();
    const dialog = $('detail-dialog');
    const listed = findEntry(id);
    $('detail-content').innerHTML = detailLoadingMarkup(listed && listed.title);
    showModal(dialog);
    let entry;
    try {
      entry = await store.getEntry(id);
    } catch (error) {
      if (request !== detailRequest) return;
      dialog.close();
      if (!error || error.status !== 423) throw error;
      pendingUnlock = () => openDetail(id);
      $('unlock-form').reset();
      $('unlock-error').textContent = '';
      showModal($('unlock-dialog'));
      // The dialog asks for one thing: let the user type it at once.
      $('unlock-password').focus();
      return;
    }
    // A close, a wipe or a newer load made this one stale; its values must never reach the page.
    // A dialog closed in the meantime counts as well, even before its close event has run.
    if (request !== detailRequest || !dialog.open || !entry) return;
    currentDetailEntry = entry;
    currentDetailId = entry.id ?? id;
    detailValues = detailValuesOf(entry);
    const hadFocus = dialog.contains(document.activeElement) && document.activeElement !== dialog;
    $('detail-content').innerHTML = detailMarkup(entry, detailValues);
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
      data = normalizeData(await store.favorite(entry.id, !entry.favorite));
      render();
      if ($('detail-dialog').open && sameId(currentDetailId, id)) {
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
    detailRequest += 1;
    pendingUnlock = null;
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
    const item = detailValues[index];
    const node = $(`detail-value-${index}`);
    if (!item || !node) return;
    const masked = node.classList.toggle('masked');
    node.textContent = masked ? MASK : String(item.value ?? '');
    button.setAttribute('aria-pressed', String(!masked));
    button.setAttribute('aria-label', `${item.key} ${masked ? 'anzeigen' : 'verbergen'}`);
  }

  async function copyValue(button) {
    const item = detailValues[Number(button.dataset.copy)];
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
    const entry = currentDetailEntry;
    if (!entry) return;
    if (entry.offline && isConfidential(entry)) {
      toast('Vertrauliche Einträge können nur online bearbeitet werden.');
      return;
    }
    $('detail-dialog').close();
    openEditor(entry);
  }

  function askDeleteEntry() {
    if (currentDetailId === null) return;
    pendingDelete = currentDetailId;
    const listed = findEntry(pendingDelete);
    const title = listed ? listed.title : currentDetailEntry && currentDetailEntry.title;
    $('confirm-message').textContent = `„${title ?? ''}“ wird gelöscht. Das kann nicht rückgängig gemacht werden.`;
    showModal($('confirm-dialog'));
  }

  async function confirmDeleteEntry() {
    const button = $('confirm-delete');
    if (pendingDelete === null) return;
    button.disabled = true;
    try {
      data = normalizeData(await store.deleteEntry(pendingDelete));
      pendingDelete = null;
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
      await store.unlock(field.value);
      field.value = '';
      // Closing the dialog forgets the pending action, so take it first.
      const action = pendingUnlock;
      pendingUnlock = null;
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
      detailRequest += 1;
      forgetDetail();
      $('detail-content').replaceChildren();
    });
    $('unlock-dialog').addEventListener('close', () => {
      if ($('unlock-dialog').open) return;
      $('unlock-form').reset();
      $('unlock-error').textContent = '';
      pendingUnlock = null;
    });
  }

  // ---------------------------------------------------------------------------------------------
  // Entry and folder editors
  // ---------------------------------------------------------------------------------------------

  const TYPE_SECTIONS = { password: 'password-fields', kv: 'kv-fields', text: 'text-fields' };
  // Sibling folder names are compared like a German reader would: case does not count, accents do.
  const nameCollator = new Intl.Collator('de', { sensitivity: 'accent' });
  let backdropPress = null;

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
    formBaselines.set(dialog, formSnapshot(dialog));
  }

  function isDirty(dialog) {
    return formBaselines.has(dialog) && formSnapshot(dialog) !== formBaselines.get(dialog);
  }

  function openEditor(entry) {
    if (!loaded) {
      toast('Bitte zuerst die Daten laden.');
      return;
    }
    const form = $('editor-form');
    editingId = entry ? entry.id : null;
    resetEntryEditor();
    $('editor-title').textContent = entry ? 'Eintrag bearbeiten' : 'Neuer Eintrag';
    $('editor-error').textContent = '';

    const group = entry ? entry.groupId || null : activeGroup();
    const selected = entry ? entry.folderId : (view === 'folder' ? folderId : null);
    $('entry-folder').innerHTML = options(selected, group, null);

    const status = store.offlineStatus() || {};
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
    showModal(dialog);
  }

  function openFolderEditor(folder) {
    if (!loaded) {
      toast('Bitte zuerst die Daten laden.');
      return;
    }
    const form = $('folder-form');
    editingFolderId = folder ? folder.id : null;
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
    const selected = folder ? folder.parentId : (view === 'folder' ? folderId : null);
    const parent = $('folder-parent');
    parent.innerHTML = options(selected, group, folder && !root ? folder.id : null);
    const empty = parent.querySelector('option[value=""]');
    if (empty) empty.textContent = 'Auf oberster Ebene';
    parent.disabled = root;

    mountPicker($('folder-appearance'), 'folder', folder);
    syncSelects();
    const dialog = $('folder-dialog');
    takeBaseline(dialog);
    showModal(dialog);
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
    const choices = data.folders.filter((folder) => (folder.groupId || null) === group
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
      && button.disabled && !(button.id === 'settings-save' && securitySettings === null));
  }

  // The one road to closing a dialog on the user's request (buttons, Escape, backdrop).
  function requestClose(dialog) {
    if (!dialog || !dialog.open) return;
    if (folderDeleteBusy && (dialog.id === 'folder-dialog' || dialog.id === 'folder-delete-dialog')) return;
    if (saveRunning(dialog)) return;
    if (isDirty(dialog)) {
      discardTarget = dialog;
      showModal($('discard-dialog'));
      return;
    }
    dialog.close();
  }

  function discardChanges() {
    const target = discardTarget;
    discardTarget = null;
    const question = $('discard-dialog');
    if (question.open) question.close();
    if (target && target.open) target.close();
  }

  function askDeleteFolder() {
    const folder = findFolder(editingFolderId);
    if (!folder) return;
    pendingFolderDelete = folder.id;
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
    const id = pendingFolderDelete;
    if (id === null || folderDeleteBusy) return;
    const folder = findFolder(id);
    const confirmation = $('folder-delete-dialog');
    const buttons = [...confirmation.querySelectorAll('button')];
    folderDeleteBusy = true;
    for (const button of buttons) button.disabled = true;
    try {
      data = normalizeData(await store.deleteFolder(id));
      pendingFolderDelete = null;
      const parentId = folder ? folder.parentId : null;
      collapsed.delete(String(id));
      folderDeleteBusy = false;
      confirmation.close();
      $('folder-dialog').close();
      if (view === 'folder' && sameId(folderId, id)) {
        if (parentId !== null && parentId !== undefined && findFolder(parentId)) navigate('folder', parentId);
        else navigate('all');
      } else {
        render();
      }
      toast('Ordner gelöscht. Inhalte wurden eine Ebene nach oben verschoben.');
    } catch (error) {
      $('folder-delete-error').textContent = messageOf(error, 'Löschen fehlgeschlagen.');
    } finally {
      folderDeleteBusy = false;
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
    const existing = editingId !== null ? findEntry(editingId) : null;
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

    const fail = (message) => {
      error.textContent = message;
    };
    if (!record.title) return fail('Bitte einen Titel eingeben.');
    if (type === 'password') {
      record.username = formField(form, 'username').value.trim();
      record.password = formField(form, 'password').value;
      const url = formField(form, 'url');
      record.url = url.value.trim();
      if (!record.password) return fail('Bitte ein Passwort eingeben.');
      if (record.url) {
        const website = normalizeWebsite(record.url);
        if (!website) return fail(`Bitte eine gültige Website eingeben, z. B. ${url.placeholder}.`);
        record.url = website;
      }
      delete record.pairs;
      delete record.text;
    } else if (type === 'kv') {
      record.pairs = [...$('pair-rows').querySelectorAll('.pair-row')].map((row) => ({
        key: row.querySelector('.pair-key').value.trim(),
        value: row.querySelector('.pair-value').value,
        secret: row.querySelector('.pair-secret').checked,
      }));
      if (record.pairs.some((pair) => !pair.key || !pair.value.trim())) {
        return fail('Bitte alle Schlüssel und Werte ausfüllen.');
      }
      for (const name of ['username', 'password', 'url', 'text']) delete record[name];
    } else {
      record.text = formField(form, 'text').value;
      record.secret = formField(form, 'secret').checked;
      if (!record.text.trim()) return fail('Bitte einen Text eingeben.');
      for (const name of ['username', 'password', 'url', 'pairs']) delete record[name];
    }

    error.textContent = '';
    button.disabled = true;
    try {
      data = normalizeData(await store.saveEntry(record));
      $('editor-dialog').close();
      render();
      toast(existing ? 'Änderungen gespeichert.' : 'Eintrag erstellt.');
    } catch (failure) {
      error.textContent = messageOf(failure, 'Speichern fehlgeschlagen.');
    } finally {
      button.disabled = false;
    }
  }

  async function submitFolder(event) {
    event.preventDefault();
    const form = $('folder-form');
    const error = $('folder-error');
    const button = $('folder-save');
    if (button.disabled) return;
    const name = formField(form, 'name').value.trim();
    const parentId = formField(form, 'parentId').value || null;
    if (!name) {
      error.textContent = 'Bitte einen Namen eingeben.';
      return;
    }
    const folder = editingFolderId !== null ? findFolder(editingFolderId) : null;
    if (!(folder && folder.groupRoot)) {
      const parent = findFolder(parentId);
      const group = folder ? folder.groupId || null : (parent && parent.groupId) || null;
      const taken = data.folders.some((other) => !other.groupRoot
        && !(folder && sameId(other.id, folder.id))
        && (other.groupId || null) === group
        && (other.parentId ?? null) === parentId
        && nameCollator.compare(String(other.name ?? ''), name) === 0);
      if (taken) {
        error.textContent = 'In diesem Ordner gibt es bereits einen Ordner mit diesem Namen.';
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
      data = normalizeData(folder
        ? await store.updateFolder({ id: folder.id, ...value })
        : await store.createFolder(value));
      if (parentId !== null && !(folder && folder.groupRoot)) collapsed.delete(String(parentId));
      $('folder-dialog').close();
      render();
      toast(folder ? 'Ordner gespeichert.' : 'Ordner erstellt.');
    } catch (failure) {
      error.textContent = messageOf(failure, 'Speichern fehlgeschlagen.');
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
      backdropPress = event.button === 0 && event.target === dialog && isOutside(dialog, event) ? dialog : null;
    });
    dialog.addEventListener('pointercancel', () => {
      backdropPress = null;
    });
    dialog.addEventListener('click', (event) => {
      const started = backdropPress === dialog;
      backdropPress = null;
      if (started && event.target === dialog && isOutside(dialog, event)) requestClose(dialog);
    });
    dialog.addEventListener('close', () => {
      // A late close event of a dialog that is open again must not drop its new baseline.
      if (dialog.open) return;
      if (backdropPress === dialog) backdropPress = null;
      formBaselines.delete(dialog);
      if (dialog.id === 'discard-dialog') discardTarget = null;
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
      editingId = null;
    });
    $('folder-dialog').addEventListener('close', () => {
      if ($('folder-dialog').open) return;
      editingFolderId = null;
    });
    $('folder-delete-dialog').addEventListener('close', () => {
      if ($('folder-delete-dialog').open) return;
      if (!folderDeleteBusy) pendingFolderDelete = null;
    });
  }

  // ---------------------------------------------------------------------------------------------
  // Account and security settings
  // ---------------------------------------------------------------------------------------------

  // Grows with every opening and closing of the settings dialog; a settings answer that arrives
  // for an earlier opening is dropped.
  let settingsRequest = 0;

  function tileKey(user) {
    return `kesto:showCreateEntry:${user.id}`;
  }

  async function openSettings() {
    if (!currentUser) {
      login('login', true);
      return;
    }
    closeSidebar();
    securitySettings = null;
    const form = $('settings-form');
    form.reset();
    $('show-create-entry').checked = showCreateEntry;
    $('settings-security').disabled = true;
    $('settings-save').disabled = true;
    $('settings-error').textContent = '';
    $('preferences-error').textContent = '';
    const dialog = $('settings-dialog');
    const request = ++settingsRequest;
    showModal(dialog);
    if (typeof KestoSettings !== 'undefined' && KestoSettings) KestoSettings.open();
    let settings;
    try {
      settings = await store.settings();
    } catch (error) {
      if (request !== settingsRequest || !dialog.open) return;
      $('settings-error').textContent = messageOf(error, 'Die Einstellungen konnten nicht geladen werden.');
      return;
    }
    if (request !== settingsRequest || !dialog.open) return;
    securitySettings = { requirePasswordForSecrets: Boolean(settings && settings.requirePasswordForSecrets) };
    formField(form, 'requirePasswordForSecrets').checked = securitySettings.requirePasswordForSecrets;
    $('lock-secrets').hidden = !securitySettings.requirePasswordForSecrets;
    $('settings-security').disabled = false;
    $('settings-save').disabled = false;
    takeBaseline(dialog);
  }

  async function lockSecrets() {
    await store.lock();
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
      window.localStorage.setItem(tileKey(currentUser), wanted ? 'true' : 'false');
    } catch {
      box.checked = showCreateEntry;
      $('preferences-error').textContent = 'Die Anzeigeeinstellung konnte in diesem Browser nicht gespeichert werden.';
      return;
    }
    showCreateEntry = wanted;
    $('preferences-error').textContent = '';
    render();
  }

  async function submitSecurity(event) {
    event.preventDefault();
    if (!securitySettings) return;
    const form = $('settings-form');
    const required = formField(form, 'requirePasswordForSecrets').checked;
    const password = formField(form, 'password');
    const error = $('settings-error');
    const button = $('settings-save');
    if (button.disabled) return;
    if (required === securitySettings.requirePasswordForSecrets) {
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
      data = normalizeData(await store.updateSettings(required, password.value));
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
      settingsRequest += 1;
      const password = formField($('settings-form'), 'password');
      if (password) password.value = '';
    });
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
      // Signed-out and unreachable states leave their own hint in the footer.
      $('storage-note').textContent = 'Vertrauliche Werte werden erst in der Detailansicht geladen.';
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
    unreachableShown = true;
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
    toast(messageOf(error, 'Das hat leider nicht geklappt.'));
  }

  // The text shown for a failure. Network failures and time-outs carry the web view's own
  // English wording, so they get a German sentence instead.
  function messageOf(error, fallback) {
    if (error && error.transport) {
      return error.name === 'TimeoutError' || error.name === 'AbortError'
        ? 'Der Kesto-Server antwortet nicht. Bitte versuche es gleich noch einmal.'
        : 'Der Kesto-Server ist nicht erreichbar. Bitte prüfe deine Internetverbindung.';
    }
    return (error && error.message) || fallback;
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
    // The close event may come a good while after the dialog has gone, so watch its attribute.
    document.addEventListener('close', (event) => {
      if (event.target instanceof HTMLDialogElement && event.target.contains(toastEl)) hideToast();
    }, true);
    dialogWatch = new MutationObserver(noteDialogChanges);
    dialogWatch.observe(document.body, { subtree: true, attributes: true, attributeFilter: ['open'] });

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
    // Growing past the narrow width closes the overlay; shrinking below it takes the sidebar
    // out of the keyboard order until it is opened.
    wideQuery.addEventListener('change', () => closeSidebar());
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
