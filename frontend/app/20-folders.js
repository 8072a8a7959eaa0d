// ---------------------------------------------------------------------------------------------
// The loaded list and its folder helpers
// ---------------------------------------------------------------------------------------------

const typeNames = { password: 'Passwort', kv: 'Key / Value', text: 'Freitext' };

const sameId = (a, b) => a !== null && a !== undefined && b !== null && b !== undefined
  && String(a) === String(b);

// The list the store handed out, whether it is loaded, and whose it is.
const model = {
  data: { folders: [], entries: [] },
  loaded: false,
  currentUser: null,
  // Folder lookup by id, rebuilt whenever the list object or its folders change.
  folderIndex: null,
  folderIndexSource: null,
  folderIndexLength: -1,
};

function folderMap() {
  const folders = model.data.folders;
  if (model.folderIndex && model.folderIndexSource === folders && model.folderIndexLength === folders.length) {
    return model.folderIndex;
  }
  model.folderIndex = new Map();
  for (const folder of folders) {
    if (folder && folder.id !== null && folder.id !== undefined && !model.folderIndex.has(String(folder.id))) {
      model.folderIndex.set(String(folder.id), folder);
    }
  }
  model.folderIndexSource = folders;
  model.folderIndexLength = folders.length;
  return model.folderIndex;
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
  return model.data.entries.filter((entry) => !entry.sharedBy);
}

function activeGroup() {
  if (views.view !== 'folder') return null;
  const folder = findFolder(views.folderId);
  return folder && folder.groupId ? folder.groupId : null;
}

function inFolder(entry, id) {
  return pathFor(entry.folderId).some((folder) => sameId(folder.id, id));
}

const dateFormat = onFirstUse(() => new Intl.DateTimeFormat('de-DE', { day: '2-digit', month: 'short' }));

function parseTime(value) {
  if (value === null || value === undefined || value === '') return NaN;
  return new Date(value).getTime();
}

function dateText(value) {
  const time = parseTime(value);
  return Number.isNaN(time) ? 'Unbekannt' : dateFormat().format(time);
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
  for (const entry of model.data.entries) {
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
