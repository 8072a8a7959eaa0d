'use strict';
// The offline copy and the change queue. Local storage holds, per user, a cleaned copy of the
// last list from the server (never a confidential value, token or detail answer) and the
// changes not yet confirmed by the server. A change counts as saved only once it is stored.
(function () {
  const BASE_KEY = 'kesto:offline:v1:' + window.KESTO_CONFIG.apiBase;
  const MAX_QUEUE = 200;
  const KINDS = ['entry', 'folder'];
  const ACTIONS = ['put', 'delete', 'favorite'];
  const FOLDER_FIELDS = ['id', 'name', 'parentId', 'icon', 'iconBackground', 'groupId', 'groupRoot', 'syncVersion'];
  const ENTRY_FIELDS = ['id', 'type', 'title', 'folderId', 'favorite', 'notes', 'icon', 'iconBackground', 'username',
    'url', 'updatedAt', 'groupId', 'sharedBy', 'permission', 'syncVersion'];
  const ENTRY_VALUE_FIELDS = ['id', 'type', 'title', 'folderId', 'favorite', 'notes', 'icon', 'iconBackground', 'text',
    'secret', 'pairs'];
  const FOLDER_VALUE_FIELDS = ['id', 'name', 'parentId', 'icon', 'iconBackground'];

  let record = null;
  let loaded = false;
  let offline = false;
  let syncing = false;
  let message = '';
  let serial = Promise.resolve();
  // Versions our own flush confirmed, per record: { before, after }, `before` holding every
  // version of an unbroken run of our own confirmed changes. A change made against one of them
  // (from a list the page showed before those confirmations, with our changes laid over it) is
  // sent against `after` instead.
  const confirmed = new Map();
  // The flush steps the server confirmed in this run, oldest first, each numbered by `generation`.
  // A list asked for before a step was confirmed may not show it yet, and the queue no longer
  // holds it: remember() lays the steps confirmed since the list was asked for over it. The log
  // holds every step numbered above `floor`. (The record keeps, and stores, the steps its stored
  // list does not show yet: `steps`.)
  const MAX_STEPS = 1000;
  let generation = 0;
  let floor = 0;
  let log = [];

  const userKey = (id) => BASE_KEY + ':' + String(id);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const has = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key) && obj[key] !== undefined;
  const clone = (v) => (v == null ? v : structuredClone(v));
  const recordKey = (op) => op.kind + '\u0000' + op.id + '\u0000' + (op.groupId == null ? '' : op.groupId);
  const sameVersion = (a, b) => a === b || JSON.stringify(a) === JSON.stringify(b);

  function pick(source, fields) {
    const out = {};
    for (const key of fields) if (has(source, key)) out[key] = source[key];
    return out;
  }

  function secret(item) {
    if (!isObject(item)) return false;
    return item.hasSecrets === true || item.type === 'password' || item.secret === true ||
      (Array.isArray(item.pairs) && item.pairs.some((p) => isObject(p) && p.secret === true));
  }

  function cleanFolder(folder) {
    return pick(folder, FOLDER_FIELDS);
  }

  function cleanEntry(entry) {
    const out = pick(entry, ENTRY_FIELDS);
    const confidential = secret(entry);
    out.hasSecrets = confidential;
    if (entry.type === 'text') {
      out.secret = entry.secret === true;
      if (!confidential && has(entry, 'text')) out.text = entry.text;
    } else if (entry.type === 'kv') {
      out.pairs = (Array.isArray(entry.pairs) ? entry.pairs : []).filter(isObject).map((pair) =>
        (pair.secret === true ? { ...pick(pair, ['key']), secret: true } : pick(pair, ['key', 'value', 'secret'])));
    }
    return out;
  }

  function cleanData(data) {
    const source = isObject(data) ? data : {};
    const list = (v) => (Array.isArray(v) ? v.filter(isObject) : []);
    return {
      folders: list(source.folders).map(cleanFolder),
      entries: list(source.entries).map(cleanEntry),
      syncSupported: source.syncSupported === true,
      security: {
        requirePasswordForSecrets: !(isObject(source.security) && source.security.requirePasswordForSecrets === false),
      },
    };
  }

  function invalid() {
    return new Error('Ungültige Offline-Änderung.');
  }

  function cleanOperation(input) {
    if (!isObject(input) || !KINDS.includes(input.kind) || !ACTIONS.includes(input.action)) throw invalid();
    if (typeof input.id !== 'string' || input.id === '') throw invalid();
    const op = {
      // A change without a name of its own never reached the server under one: it gets a new one.
      operationId: typeof input.operationId === 'string' && input.operationId !== '' ? input.operationId : crypto.randomUUID(),
      id: input.id,
      kind: input.kind,
      action: input.action,
      groupId: input.groupId == null ? null : String(input.groupId),
      expectedVersion: input.expectedVersion === undefined ? null : input.expectedVersion,
      attempted: input.attempted === true,
    };
    // When the user made the change: the list shows it as the entry's change time until the
    // server's own time replaces it, however often the queue is laid over the list again.
    if (typeof input.madeAt === 'string' && !Number.isNaN(Date.parse(input.madeAt))) op.madeAt = input.madeAt;
    const value = isObject(input.value) ? input.value : {};
    if (input.action === 'favorite') {
      op.value = { favorite: value.favorite === true };
    } else if (input.action === 'put' && input.kind === 'entry') {
      if (secret(value)) throw new Error('Vertrauliche Inhalte können nur online gespeichert werden.');
      op.value = pick(cleanEntry(value), ENTRY_VALUE_FIELDS);
    } else if (input.action === 'put') {
      op.value = pick(value, FOLDER_VALUE_FIELDS);
    }
    return op;
  }

  // How a user's copy is kept. Under the user's key: the queue, the flush steps confirmed since
  // the stored list was asked for, and whether a list was ever stored — small, and rewritten with
  // every change. Beside it the list as the server last sent it (without the queue laid over it):
  // a head (`:list`) naming its chunks (`:list:<n>`). A chunk is written only when its records
  // changed, under a name not in use, and the head after it, so a write broken off leaves the
  // previous list whole; chunks end after records whose id hashes to a mark, so one record more
  // or less changes one chunk, not every chunk after it. The list shown is the stored list with
  // the confirmed steps and then the queue laid over it. The first layout (one record with the
  // list as shown) is read as before and laid out anew by the first write.
  const LAYOUT = 2;
  const CHUNK_MIN = 32;
  const CHUNK_MAX = 1024;
  const CHUNK_MARK = 255; // about one record in 256 ends a chunk
  const listKey = (id) => userKey(id) + ':list';
  const chunkPrefix = (id) => listKey(id) + ':';
  // The list as storage holds it for one user: its head and each chunk's text (for telling which
  // chunks a new list leaves unchanged). null: no list of this layout is known to be stored.
  let stored = null;

  function endsChunk(id) {
    let h = 0x811c9dc5;
    for (let i = 0; i < id.length; i++) h = Math.imul(h ^ id.charCodeAt(i), 0x01000193);
    return (h & CHUNK_MARK) === 0;
  }

  function chunksOf(items) {
    const out = [];
    let part = [];
    for (const item of items) {
      part.push(item);
      if (part.length >= CHUNK_MAX || (part.length >= CHUNK_MIN && endsChunk(String(item.id)))) {
        out.push(part);
        part = [];
      }
    }
    if (part.length) out.push(part);
    return out;
  }

  // Equal as JSON values (the records are plain data).
  function same(a, b) {
    if (a === b) return true;
    if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
    if (Array.isArray(a)) {
      if (!Array.isArray(b) || a.length !== b.length) return false;
      for (let i = 0; i < a.length; i++) if (!same(a[i], b[i])) return false;
      return true;
    }
    if (Array.isArray(b)) return false;
    const keys = Object.keys(a);
    if (keys.length !== Object.keys(b).length) return false;
    for (const key of keys) if (!Object.prototype.hasOwnProperty.call(b, key) || !same(a[key], b[key])) return false;
    return true;
  }

  function storedKeys(prefix) {
    const out = [];
    for (let i = 0; i < window.localStorage.length; i++) {
      const key = window.localStorage.key(i);
      if (typeof key === 'string' && key.startsWith(prefix)) out.push(key);
    }
    return out;
  }

  // Chunks no stored head names: left by a write that was broken off, or by an older layout.
  function removeStrayChunks(id, keep) {
    for (const key of storedKeys(chunkPrefix(id))) if (!keep.has(key)) removeQuietly(key);
  }

  function removeUser(id) {
    for (const key of storedKeys(chunkPrefix(id))) removeQuietly(key);
    removeQuietly(listKey(id));
    removeQuietly(userKey(id));
    if (stored && stored.id === id) stored = null;
  }

  // The stored list of this layout, or null when there is none (or it cannot be read: it is only
  // a copy, and the queue beside it stays usable).
  function readList(id) {
    let head = null;
    const texts = new Map();
    const list = { folders: [], entries: [] };
    try {
      head = readKey(listKey(id));
      if (!isObject(head)) throw invalid();
      for (const kind of ['folders', 'entries']) {
        if (!Array.isArray(head[kind])) throw invalid();
        for (const key of head[kind]) {
          if (typeof key !== 'string' || !key.startsWith(chunkPrefix(id))) throw invalid();
          const text = window.localStorage.getItem(key);
          const part = text == null ? null : JSON.parse(text);
          if (!Array.isArray(part)) throw invalid();
          texts.set(key, text);
          for (const item of part) if (isObject(item)) list[kind].push(kind === 'entries' ? cleanEntry(item) : cleanFolder(item));
        }
      }
    } catch {
      removeQuietly(listKey(id));
      removeStrayChunks(id, new Set());
      stored = { id, head: null, texts: new Map() };
      return null;
    }
    removeStrayChunks(id, new Set(texts.keys()));
    stored = { id, head, texts };
    const data = cleanData({ syncSupported: head.syncSupported, security: head.security });
    data.folders = list.folders;
    data.entries = list.entries;
    return data;
  }

  // The list shown: the stored list, the confirmed steps, then the queue.
  function show(base, steps, queue) {
    let list = writable(base);
    const visible = new Set(list.folders.filter((f) => f.groupRoot === true).map((f) => f.groupId));
    // Changes of a group the user no longer sees stay queued but are not shown.
    const shown = (op) => op.groupId == null || visible.has(op.groupId);
    for (const step of steps) if (shown(step.op)) list = replay(list, step);
    for (const op of queue) if (shown(op)) list = apply(list, op);
    return list;
  }

  function cleanStep(raw) {
    if (!isObject(raw)) throw invalid();
    const step = { op: cleanOperation(raw.op), generation: floor };
    if (has(raw, 'version')) step.version = raw.version;
    return step;
  }

  // Each of `items` cleaned by `clean`; those it refuses are left out and returned apart.
  function keepReadable(items, clean) {
    const kept = [];
    const dropped = [];
    for (const item of Array.isArray(items) ? items : []) {
      try {
        kept.push(clean(item));
      } catch {
        dropped.push(item);
      }
    }
    return { kept, dropped };
  }

  // What the user is told about queued changes that could not be read: how many, and the names
  // of the records they belonged to, where these are still known.
  function droppedNotice(dropped, kept, list) {
    const names = [];
    for (const raw of dropped) {
      const id = isObject(raw) && typeof raw.id === 'string' ? raw.id : null;
      const known = id === null ? null
        : list.entries.find((e) => e.id === id) || list.folders.find((f) => f.id === id) || null;
      const value = isObject(raw) && isObject(raw.value) ? raw.value : {};
      const name = [known && known.title, known && known.name, value.title, value.name]
        .find((v) => typeof v === 'string' && v.trim() !== '');
      if (name !== undefined && !names.includes(name.trim())) names.push(name.trim());
    }
    const n = dropped.length;
    let text = n === 1
      ? 'Eine gespeicherte Offline-Änderung war beschädigt und wurde verworfen'
      : `${n} gespeicherte Offline-Änderungen waren beschädigt und wurden verworfen`;
    if (names.length) text += ` (betroffen: ${names.map((name) => `„${name}“`).join(', ')})`;
    text += '.';
    if (kept > 0) text += kept === 1 ? ' Die übrige Änderung bleibt erhalten.' : ` Die übrigen ${kept} Änderungen bleiben erhalten.`;
    return text;
  }

  // A record as read from storage, or null when it has no usable user id. A queued change that
  // cannot be read is dropped alone (`dropped` tells the user about it); every other stays.
  // Confirmed steps that cannot be read only cost the list a change it shows anyway after the
  // next load: they are dropped without a word.
  function normalise(raw, id) {
    if (!isObject(raw) || !isObject(raw.user) || !Number.isSafeInteger(raw.user.id)) return null;
    if (id !== undefined && raw.user.id !== id) return null;
    const user = { id: raw.user.id, username: raw.user.username };
    const read = keepReadable(raw.queue, cleanOperation);
    const queue = read.kept;
    const damaged = (list) => (read.dropped.length ? { dropped: droppedNotice(read.dropped, queue.length, list) } : {});
    if (raw.layout === LAYOUT) {
      const stepsRead = keepReadable(raw.steps, cleanStep);
      const steps = stepsRead.kept;
      const list = readList(user.id);
      const base = list || cleanData({});
      const data = show(base, steps, queue);
      const repaired = read.dropped.length > 0 || stepsRead.dropped.length > 0;
      return { user, base, steps, queue, data, hasSnapshot: raw.hasSnapshot === true && list !== null,
        ...damaged(data), ...(repaired ? { repaired } : {}) };
    }
    // The first layout keeps the list as shown. Records created offline and never sent are
    // left out of the list it is laid out from: the queue shows them, and no longer does once
    // they are deleted before they were ever sent.
    if (stored && stored.id === user.id) stored = null;
    removeQuietly(listKey(user.id));
    removeStrayChunks(user.id, new Set());
    const data = cleanData(raw.data);
    const key = (kind, id) => kind + '\u0000' + id;
    const sent = new Set();
    const unsent = new Set();
    for (const op of queue) {
      if (op.attempted) sent.add(key(op.kind, op.id));
      else if (op.action === 'put' && op.expectedVersion === null && !sent.has(key(op.kind, op.id))) unsent.add(key(op.kind, op.id));
    }
    const base = unsent.size === 0 ? data : {
      ...data,
      folders: data.folders.filter((f) => !unsent.has(key('folder', f.id))),
      entries: data.entries.filter((e) => !unsent.has(key('entry', e.id))),
    };
    return { user, base, steps: [], queue, data, hasSnapshot: raw.hasSnapshot === true,
      ...damaged(data), ...(read.dropped.length ? { repaired: true } : {}) };
  }

  function readKey(key) {
    const text = window.localStorage.getItem(key);
    return text == null ? null : JSON.parse(text);
  }

  function removeQuietly(key) {
    try {
      window.localStorage.removeItem(key);
    } catch {
      // nothing more can be done about a storage that refuses even this
    }
  }

  const UNREADABLE = 'Die Offline-Daten auf diesem Gerät waren nicht lesbar und wurden entfernt. '
    + 'Noch nicht übertragene Änderungen daraus sind verloren.';

  // The user learns of changes lost to a damaged copy (the page shows it as a notice).
  function announceDropped(text) {
    window.dispatchEvent(new CustomEvent('kesto:offline-dropped', { detail: { message: text } }));
  }

  // A record from which unreadable parts were left out is stored again without them, so that the
  // user is told once. Should that fail, the next start leaves them out (and tells) again.
  function repair(found) {
    if (!found || !found.repaired) return found;
    const { repaired, dropped, ...rest } = found;
    try {
      persist(rest);
    } catch {
      // the copy in memory is the repaired one all the same
    }
    if (dropped) announceDropped(dropped);
    return rest;
  }

  // A stored copy that cannot be read at all (broken JSON) counts as none and is removed: kept, it
  // would fail every start and keep the user from the server's data.
  function readOwn(id) {
    let found;
    try {
      found = normalise(readKey(userKey(id)), id);
    } catch {
      removeUser(id);
      announceDropped(UNREADABLE);
      return null;
    }
    if (found && found.repaired) {
      const { repaired, dropped, ...rest } = found;
      if (dropped) announceDropped(dropped);
      return rest; // stored by the caller
    }
    return found;
  }

  function read() {
    if (loaded) return record;
    let base = null;
    try {
      base = readKey(BASE_KEY);
    } catch {
      removeQuietly(BASE_KEY);
    }
    let found = null;
    if (isObject(base) && has(base, 'data')) {
      try {
        found = normalise(base);
      } catch {
        removeQuietly(BASE_KEY);
        announceDropped(UNREADABLE);
      }
    } else if (isObject(base) && isObject(base.user) && Number.isSafeInteger(base.user.id)) {
      try {
        found = normalise(readKey(userKey(base.user.id)), base.user.id);
      } catch {
        removeUser(base.user.id);
        removeQuietly(BASE_KEY);
        announceDropped(UNREADABLE);
      }
    }
    found = repair(found);
    record = found;
    loaded = true;
    return record;
  }

  function status() {
    return { offline, pending: record ? record.queue.length : 0, syncing, message };
  }

  function notify() {
    window.dispatchEvent(new CustomEvent('kesto:offline-status', { detail: status() }));
  }

  // The text shown for a failure. A network failure or time-out carries the web view's own
  // English wording ("Failed to fetch", "Load failed"), so it gets a German sentence instead; a
  // request made outside the store's transport fails with the engine's bare TypeError. The page
  // uses this one mapping for every failure it shows, the flush for the status it keeps.
  function failureText(error, fallback = 'Das hat leider nicht geklappt.') {
    if (error && (error.transport || error.name === 'TypeError' || error.name === 'TimeoutError'
      || error.name === 'AbortError')) {
      return error.name === 'TimeoutError' || error.name === 'AbortError'
        ? 'Der Kesto-Server antwortet nicht. Bitte versuche es gleich noch einmal.'
        : 'Der Kesto-Server ist nicht erreichbar. Bitte prüfe deine Internetverbindung.';
    }
    return (error && typeof error.message === 'string' && error.message) || fallback;
  }

  // The web view's own storage errors are English and technical; the user reads German.
  function storageFailure(err) {
    const full = Boolean(err && err.name === 'QuotaExceededError');
    const failure = new Error(full
      ? 'Der Offline-Speicher dieses Geräts ist voll.'
      : 'Der Offline-Speicher dieses Geräts kann nicht beschrieben werden.');
    failure.name = (err && err.name) || 'Error';
    failure.cause = err;
    return failure;
  }

  // Writes the chunks of `list` that storage does not hold yet, then its head. On a failure the
  // chunks just written are removed again and the stored list is the one before.
  function storeList(id, list) {
    const old = stored && stored.id === id ? stored : { id, head: null, texts: new Map() };
    const byText = new Map();
    for (const [key, text] of old.texts) byText.set(text, key);
    const head = { syncSupported: list.syncSupported, security: list.security, folders: [], entries: [], next: old.head ? old.head.next : 0 };
    const texts = new Map();
    const written = [];
    try {
      for (const kind of ['folders', 'entries']) {
        for (const part of chunksOf(list[kind])) {
          const text = JSON.stringify(part);
          let key = byText.get(text);
          if (key === undefined || texts.has(key)) {
            key = chunkPrefix(id) + head.next++;
            window.localStorage.setItem(key, text);
            written.push(key);
          }
          head[kind].push(key);
          texts.set(key, text);
        }
      }
      if (written.length > 0 || !old.head || !same(head, old.head)) window.localStorage.setItem(listKey(id), JSON.stringify(head));
    } catch (err) {
      for (const key of written) removeQuietly(key);
      throw storageFailure(err);
    }
    stored = { id, head, texts };
    for (const key of old.texts.keys()) if (!texts.has(key)) removeQuietly(key);
  }

  function writeRecord(next, listed) {
    const id = next.user.id;
    try {
      window.localStorage.setItem(userKey(id), JSON.stringify({
        layout: LAYOUT,
        user: next.user,
        hasSnapshot: next.hasSnapshot && listed,
        queue: next.queue,
        steps: next.steps.map((step) => ({ op: step.op, version: step.version })),
      }));
      window.localStorage.setItem(BASE_KEY, JSON.stringify({ user: { id, username: next.user.username } }));
    } catch (err) {
      throw storageFailure(err);
    }
  }

  // The list first (when asked for, or when storage holds none of this layout), the user's record
  // second, the pointer third, memory last: a failed write leaves memory as it was. A list that
  // did not fit before (`unstored`: the steps it comes with) is tried again.
  function persist(next, withList = false) {
    const id = next.user.id;
    const storedHere = Boolean(stored && stored.id === id && stored.head);
    let listed = true;
    if (withList || next.unstored || !storedHere) {
      try {
        storeList(id, next.base);
      } catch (err) {
        if (withList || err.name !== 'QuotaExceededError') throw err;
        listed = false;
      }
      if (!listed && !storedHere) {
        // The first layout's record still holds the whole list as shown, and both do not fit
        // side by side. The queue is what must not be lost, the list is a copy that the next
        // load brings again: the record is written without a list first, which frees its room,
        // and then the list.
        writeRecord(next, false);
        try {
          storeList(id, next.base);
          listed = true;
        } catch {
          // stays without a stored list until a later write finds room
        }
      }
      if (listed && next.unstored) {
        const { unstored, ...rest } = next;
        next = { ...rest, steps: unstored };
      }
    }
    writeRecord(next, listed || storedHere);
    record = next;
    loaded = true;
    notify();
  }

  // Exclusive tasks run one at a time in call order, each after the previous one settled.
  function exclusive(task) {
    const run = serial.then(() => task(), () => task());
    serial = run.then(() => {}, () => {});
    return run;
  }

  // A list whose arrays may be changed; the records in them are shared and replaced, never changed.
  function writable(list) {
    return { ...list, folders: list.folders.slice(), entries: list.entries.slice(), security: { ...list.security } };
  }

  function indexOf(items, id) {
    for (let i = 0; i < items.length; i++) if (items[i].id === id) return i;
    return -1;
  }

  // Lays one operation over a writable list (see writable()) and returns it.
  function apply(list, op) {
    const items = op.kind === 'entry' ? list.entries : list.folders;
    const at = indexOf(items, op.id);
    if (op.action === 'delete') {
      if (at < 0) return list;
      const gone = items[at];
      items.splice(at, 1);
      if (op.kind === 'folder') {
        // Its contents move up one level.
        const parent = has(gone, 'parentId') ? gone.parentId : null;
        for (let i = 0; i < list.folders.length; i++) {
          if (list.folders[i].parentId === op.id) list.folders[i] = { ...list.folders[i], parentId: parent };
        }
        for (let i = 0; i < list.entries.length; i++) {
          if (list.entries[i].folderId === op.id) list.entries[i] = { ...list.entries[i], folderId: parent };
        }
      }
      return list;
    }
    if (op.action === 'favorite') {
      if (op.kind === 'entry' && at >= 0) items[at] = { ...items[at], favorite: Boolean(op.value && op.value.favorite) };
      return list;
    }
    const old = at >= 0 ? items[at] : {};
    const next = { ...old, ...(op.value || {}), id: op.id };
    if (has(old, 'syncVersion')) next.syncVersion = old.syncVersion;
    else delete next.syncVersion;
    if (op.groupId != null) next.groupId = op.groupId;
    if (op.kind === 'entry') {
      if (op.groupId != null) {
        if (next.folderId == null) next.folderId = 'group:' + op.groupId;
        const root = list.folders.find((f) => f.groupRoot === true && f.groupId === op.groupId);
        next.sharedBy = root ? root.name : 'Gruppe';
        next.permission = 'write';
      }
      next.hasSecrets = false;
      next.updatedAt = op.madeAt || new Date(Date.now()).toISOString();
    } else if (op.groupId != null && next.parentId == null) {
      next.parentId = 'group:' + op.groupId;
    }
    if (at >= 0) items[at] = next;
    else items.push(next);
    return list;
  }

  // A list asked for before this point belongs to another user or session: none can be laid over.
  function forgetSteps() {
    log = [];
    generation++;
    floor = generation;
  }

  // A confirmed step laid over a list that may or may not show it yet; the versions tell which.
  // A record at the version the change was made against (or missing, for a new one) predates
  // it; at the confirmed version it shows it already (laying it over again changes nothing); at
  // any other version it was changed since on another way and is left as the server sent it.
  function replay(list, { op, version }) {
    if (op.action === 'delete') return apply(list, op);
    const items = op.kind === 'entry' ? list.entries : list.folders;
    const at = indexOf(items, op.id);
    if (at < 0 ? op.action !== 'put' || op.expectedVersion !== null
      : !sameVersion(items[at].syncVersion, op.expectedVersion) && !sameVersion(items[at].syncVersion, version)) {
      return list;
    }
    apply(list, op);
    if (version !== undefined) {
      const i = indexOf(items, op.id);
      if (i >= 0) items[i] = { ...items[i], syncVersion: version };
    }
    return list;
  }

  function restore() {
    const current = read();
    if (!current || !current.hasSnapshot) return null;
    offline = true;
    notify();
    return clone({ user: current.user, data: current.data, queue: current.queue, hasSnapshot: true });
  }

  function emptyRecord(user) {
    return { user, base: cleanData({}), steps: [], data: cleanData({}), queue: [], hasSnapshot: false };
  }

  function activate(user) {
    const id = isObject(user) ? user.id : undefined;
    const current = read();
    const who = { id, username: user && user.username };
    if (!Number.isSafeInteger(id)) {
      // Without a usable id nothing can be kept for this user (and nobody else's copy is used).
      record = null;
      confirmed.clear();
      forgetSteps();
    } else if (!current || current.user.id !== id) {
      confirmed.clear();
      forgetSteps();
      const own = readOwn(id);
      persist(own && own.user.id === id ? { ...own, user: who } : emptyRecord(who));
    } else {
      record = { ...current, user: who };
    }
    offline = false;
    message = '';
    notify();
  }

  // `since` is generation() as it was when the list was asked for; without it the list is taken
  // to be newer than every confirmed step. The list returned is the module's own: not to be changed.
  function remember(data, since) {
    const current = read();
    if (!current) return data;
    if (since !== undefined && !(since >= floor)) {
      // Asked for before steps the record no longer holds (or before a change of user): the list
      // may lack them. The stored copy, which has every confirmed and queued change, stays.
      offline = false;
      notify();
      return clone(current.data);
    }
    const base = cleanData(data);
    const steps = since === undefined ? [] : log.filter((step) => step.generation > since);
    const list = show(base, steps, current.queue);
    offline = false;
    const next = { ...current, base, steps, data: list, hasSnapshot: true };
    try {
      persist(next, true);
    } catch (err) {
      // A full storage must not hide the user's data: the list is shown all the same, the
      // stored copy and its queue stay as they were (only the offline copy is older, so it keeps
      // the steps it lacks; the next write tries the fresh list again). In memory the fresh list
      // is what later changes are laid over, as the user sees it.
      if (!(err && err.name === 'QuotaExceededError')) throw err;
      record = { ...next, steps: current.steps, unstored: steps };
      notify();
    }
    return list;
  }

  function cached() {
    offline = true;
    notify();
    const current = read();
    return current && current.hasSnapshot ? clone(current.data) : null;
  }

  function snapshot() {
    const current = read();
    return current ? clone(current.data) : null;
  }

  function clear() {
    let id = record ? record.user.id : null;
    if (id === null) {
      try {
        const base = readKey(BASE_KEY);
        if (isObject(base) && isObject(base.user) && Number.isSafeInteger(base.user.id)) id = base.user.id;
      } catch {
        // an unreadable pointer is removed below all the same
      }
    }
    if (id !== null) {
      for (const key of storedKeys(chunkPrefix(id))) window.localStorage.removeItem(key);
      window.localStorage.removeItem(listKey(id));
      window.localStorage.removeItem(userKey(id));
    }
    window.localStorage.removeItem(BASE_KEY);
    stored = null;
    record = null;
    loaded = true;
    offline = false;
    message = '';
    confirmed.clear();
    forgetSteps();
    notify();
  }

  function enqueue(input) {
    return exclusive(async () => {
      const current = read();
      if (!current) throw new Error('Bitte zuerst einmal online anmelden.');
      const op = cleanOperation(input);
      op.attempted = false;
      op.madeAt = new Date(Date.now()).toISOString();
      if (current.queue.length >= MAX_QUEUE) throw new Error('Offline-Warteschlange voll. Bitte zuerst synchronisieren.');
      const queue = current.queue.slice();
      const key = recordKey(op);
      let at = -1;
      for (let i = queue.length - 1; i >= 0; i--) {
        if (recordKey(queue[i]) === key) {
          at = i;
          break;
        }
      }
      const last = at >= 0 ? queue[at] : null;
      // An earlier operation of this record may already have reached the server (attempted, its
      // answer lost) or will reach it before `last`: then the record exists there, whatever `last` says.
      const earlier = at > 0 && queue.slice(0, at).some((q) => recordKey(q) === key);
      if (last && !last.attempted && last.action === 'delete') {
        // The user removed this record; a favourite of it can change nothing, and anything else
        // comes after the removal instead of undoing it.
        if (op.action === 'favorite') return clone(current.data);
        queue.push(op);
      } else if (last && !last.attempted) {
        if (op.action === 'favorite' && last.action === 'put') {
          queue[at] = { ...last, value: { ...last.value, favorite: op.value.favorite } };
        } else if (op.action === 'delete' && last.action === 'put' && last.expectedVersion === null && !earlier) {
          // Created offline and never sent: the server never needs to hear of it.
          queue.splice(at, 1);
          if (op.kind === 'folder') {
            const parent = last.value && has(last.value, 'parentId') ? last.value.parentId : null;
            for (let i = 0; i < queue.length; i++) {
              const q = queue[i];
              if (q.attempted || q.action !== 'put' || !q.value) continue;
              if (q.kind === 'folder' && q.value.parentId === op.id) queue[i] = { ...q, value: { ...q.value, parentId: parent } };
              if (q.kind === 'entry' && q.value.folderId === op.id) queue[i] = { ...q, value: { ...q.value, folderId: parent } };
            }
          }
        } else {
          queue[at] = { ...op, operationId: last.operationId, expectedVersion: last.expectedVersion };
        }
      } else {
        const seen = confirmed.get(key);
        if (!last && seen && seen.before.some((v) => sameVersion(op.expectedVersion, v))) op.expectedVersion = seen.after;
        queue.push(op);
      }
      const next = { ...current, queue, data: apply(writable(current.data), op) };
      persist(next);
      return next.data;
    });
  }

  // Whether an answer's version is the version of the content the client holds for the record.
  // A put's answer is the version of the very value sent. A favourite leaves the content as it
  // was: its answer names the record's current version, which is the one our content was based
  // on only when nobody else changed the record meanwhile. Handing any other version to the next
  // queued change, or to the list, would let that change overwrite what another device saved.
  function confirmsContent(op, version) {
    if (op.action !== 'favorite') return true;
    return op.expectedVersion !== null && sameVersion(version, op.expectedVersion);
  }

  function flush(request) {
    return exclusive(async () => {
      const start = read();
      if (!start || start.queue.length === 0) return;
      const userId = start.user.id;
      syncing = true;
      message = '';
      notify();
      try {
        while (record && record.user.id === userId && record.queue.length > 0) {
          let first = record.queue[0];
          if (!first.attempted) {
            first = { ...first, attempted: true };
            persist({ ...record, queue: [first, ...record.queue.slice(1)] });
          }
          const { attempted, madeAt, ...body } = first;
          const answer = await request('/kesto/sync', { method: 'POST', body: JSON.stringify(body) });
          if (!record || record.user.id !== userId) break;
          const queue = record.queue.slice(1);
          const data = writable(record.data);
          const key = recordKey(first);
          const version = isObject(answer) && has(answer, 'syncVersion') ? answer.syncVersion : undefined;
          if (version !== undefined && confirmsContent(first, version)) {
            const at = queue.findIndex((q) => recordKey(q) === key);
            if (at >= 0) queue[at] = { ...queue[at], expectedVersion: version };
            const items = first.kind === 'entry' ? data.entries : data.folders;
            const i = indexOf(items, first.id);
            if (i >= 0) items[i] = { ...items[i], syncVersion: version };
            // Our previous confirmation of this record led to the version this one was sent
            // against: nobody changed it in between, so the older versions lead here too.
            const previous = confirmed.get(key);
            const chain = previous && sameVersion(previous.after, first.expectedVersion) ? previous.before : [];
            confirmed.set(key, { before: [...chain, first.expectedVersion], after: version });
          }
          const step = { op: first, generation: generation + 1 };
          if (version !== undefined) step.version = version;
          const steps = { steps: [...record.steps, step] };
          if (record.unstored) steps.unstored = [...record.unstored, step];
          persist({ ...record, queue, data, ...steps });
          generation = step.generation;
          log.push(step);
          if (log.length > MAX_STEPS) floor = log.shift().generation;
          if (record.steps.length > MAX_STEPS) fold();
        }
        offline = false;
      } catch (err) {
        offline = Boolean(err && err.transport);
        message = err && err.status === 404 && err.message === 'Nicht gefunden.'
          ? 'Für Offline-Synchronisierung muss das Kesto-Backend aktualisiert werden.'
          : failureText(err, String(err));
        throw err;
      } finally {
        syncing = false;
        notify();
      }
    });
  }

  // Lays the confirmed steps into the stored list, so the record stays small when lists keep
  // failing to arrive while flushes go through. If that cannot be stored, the steps stay.
  function fold() {
    const base = writable(record.base);
    for (const step of record.steps) replay(base, step);
    try {
      persist({ ...record, base, steps: [] }, true);
    } catch {
      // tried again after the next step
    }
  }

  function discard() {
    return exclusive(async () => {
      const current = read();
      if (current) persist({ ...current, queue: [] });
      message = '';
      notify();
    });
  }

  Object.defineProperty(window, 'KestoOffline', {
    value: Object.freeze({
      secret,
      failureText,
      status,
      restore,
      activate,
      remember,
      generation: () => generation,
      cached,
      snapshot,
      clear,
      enqueue,
      flush,
      discard,
      cleanData,
      cleanEntry,
      cleanOperation,
      apply: (list, op) => clone(apply(writable(cleanData(list)), cleanOperation(op))),
    }),
    enumerable: true,
  });
})();
