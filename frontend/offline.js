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
  // Versions our own flush confirmed, per record: { before, after }. A change made against
  // `before` that waited behind that flush is sent against `after` instead.
  const confirmed = new Map();
  // The flush steps the server confirmed, oldest first, each numbered by `generation`. A list
  // asked for before a step was confirmed may not show it yet, and the queue no longer holds it:
  // remember() lays the steps confirmed since the list was asked for over it. The log holds every
  // step numbered above `floor`.
  const MAX_STEPS = 1000;
  let generation = 0;
  let steps = [];
  let floor = 0;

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

  // A record as read from storage, or null when it has no usable user id.
  function normalise(raw) {
    if (!isObject(raw) || !isObject(raw.user) || !Number.isSafeInteger(raw.user.id)) return null;
    return {
      user: { id: raw.user.id, username: raw.user.username },
      data: cleanData(raw.data),
      queue: (Array.isArray(raw.queue) ? raw.queue : []).map(cleanOperation),
      hasSnapshot: raw.hasSnapshot === true,
    };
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

  // A stored copy that cannot be read (broken JSON, a queued change that cannot be sent) counts as
  // none and is removed: kept, it would fail every start and keep the user from the server's data.
  function readOwn(id) {
    try {
      return normalise(readKey(userKey(id)));
    } catch {
      removeQuietly(userKey(id));
      return null;
    }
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
      }
    } else if (isObject(base) && isObject(base.user) && Number.isSafeInteger(base.user.id)) {
      try {
        found = normalise(readKey(userKey(base.user.id)));
      } catch {
        removeQuietly(userKey(base.user.id));
        removeQuietly(BASE_KEY);
      }
    }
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

  // Per-user record first, pointer second, memory last: a failed write leaves memory as it was.
  // Returns the stored text, from which callers take their copies (cheaper than cloning again).
  function persist(next) {
    const text = JSON.stringify(next);
    try {
      window.localStorage.setItem(userKey(next.user.id), text);
      window.localStorage.setItem(BASE_KEY, JSON.stringify({ user: { id: next.user.id, username: next.user.username } }));
    } catch (err) {
      throw storageFailure(err);
    }
    record = next;
    loaded = true;
    notify();
    return text;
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
      next.updatedAt = new Date().toISOString();
    } else if (op.groupId != null && next.parentId == null) {
      next.parentId = 'group:' + op.groupId;
    }
    if (at >= 0) items[at] = next;
    else items.push(next);
    return list;
  }

  // A list asked for before this point belongs to another user or session: none can be laid over.
  function forgetSteps() {
    steps = [];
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
    return clone(current);
  }

  function emptyRecord(user) {
    return { user, data: cleanData({}), queue: [], hasSnapshot: false };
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
      const own = readOwn(id);
      confirmed.clear();
      forgetSteps();
      persist(own && own.user.id === id ? { ...own, user: who } : emptyRecord(who));
    } else {
      record = { ...current, user: who };
    }
    offline = false;
    message = '';
    notify();
  }

  // `since` is generation() as it was when the list was asked for; without it the list is taken
  // to be newer than every confirmed step.
  function remember(data, since) {
    const current = read();
    if (!current) return data;
    if (since !== undefined && !(since >= floor)) {
      // Asked for before steps the log no longer holds (or before a change of user): the list may
      // lack them. The stored copy, which has every confirmed and queued change, stays.
      offline = false;
      notify();
      return clone(current.data);
    }
    let list = cleanData(data);
    const visible = new Set(list.folders.filter((f) => f.groupRoot === true).map((f) => f.groupId));
    const shown = (op) => op.groupId == null || visible.has(op.groupId);
    if (since !== undefined) {
      for (const step of steps) if (step.generation > since && shown(step.op)) list = replay(list, step);
    }
    for (const op of current.queue) {
      // Changes of a group the user no longer sees stay queued but are not shown.
      if (!shown(op)) continue;
      list = apply(list, op);
    }
    offline = false;
    const next = { ...current, data: list, hasSnapshot: true };
    try {
      return JSON.parse(persist(next)).data;
    } catch (err) {
      // A full storage must not hide the user's data: the list is shown all the same, the
      // stored copy and its queue stay as they were (only the offline copy is older). In memory
      // the fresh list is what later changes are laid over, as the user sees it.
      if (!(err && err.name === 'QuotaExceededError')) throw err;
      record = next;
      notify();
      return clone(list);
    }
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
    if (id !== null) window.localStorage.removeItem(userKey(id));
    window.localStorage.removeItem(BASE_KEY);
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
        if (!last && seen && sameVersion(op.expectedVersion, seen.before)) op.expectedVersion = seen.after;
        queue.push(op);
      }
      const next = { ...current, queue, data: apply(writable(current.data), op) };
      return JSON.parse(persist(next)).data;
    });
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
          const { attempted, ...body } = first;
          const answer = await request('/kesto/sync', { method: 'POST', body: JSON.stringify(body) });
          if (!record || record.user.id !== userId) break;
          const queue = record.queue.slice(1);
          const data = writable(record.data);
          const key = recordKey(first);
          const version = isObject(answer) && has(answer, 'syncVersion') ? answer.syncVersion : undefined;
          if (version !== undefined) {
            const at = queue.findIndex((q) => recordKey(q) === key);
            if (at >= 0) queue[at] = { ...queue[at], expectedVersion: version };
            const items = first.kind === 'entry' ? data.entries : data.folders;
            const i = indexOf(items, first.id);
            if (i >= 0) items[i] = { ...items[i], syncVersion: version };
            confirmed.set(key, { before: first.expectedVersion, after: version });
          }
          persist({ ...record, queue, data });
          generation++;
          steps.push({ generation, op: first, version });
          if (steps.length > MAX_STEPS) floor = steps.shift().generation;
        }
        offline = false;
      } catch (err) {
        offline = Boolean(err && err.transport);
        message = err && err.status === 404 && err.message === 'Nicht gefunden.'
          ? 'Für Offline-Synchronisierung muss das Kesto-Backend aktualisiert werden.'
          : String((err && err.message) || err);
        throw err;
      } finally {
        syncing = false;
        notify();
      }
    });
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
