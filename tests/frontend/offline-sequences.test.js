'use strict';
// Every short sequence of changes to one record (create, edit, favourite, delete), made offline
// and online, with flushes that fail before the server saw them, fail after the server applied
// them (the answer lost) or succeed: once the network is back and the queue is empty, the
// server holds the record exactly as the user left it, and the list shows the same.
const test = require('node:test');
const assert = require('node:assert/strict');
const { load } = require('./support/data-layer');

// A server with the sync endpoint's rules: versions as preconditions, one answer per operationId.
function syncServer() {
  const s = { records: new Map(), answers: new Map(), network: 'up', applied: 0 };
  s.records.set('folder:P', { kind: 'folder', id: 'P', name: 'Oben', parentId: null, version: 1 });
  s.records.set('folder:F', { kind: 'folder', id: 'F', name: 'Ordner', parentId: 'P', version: 1 });
  s.records.set('entry:X', { kind: 'entry', id: 'X', title: 'Alt', folderId: 'F', favorite: false, version: 1 });
  const conflict = (message) => ({ status: 409, body: { message, code: 'KESTO_CONFLICT' } });

  function apply(op) {
    const key = `${op.kind}:${op.id}`;
    const ref = s.records.get(key);
    if (op.action === 'put') {
      if (!ref && op.expectedVersion !== null) return conflict('gelöscht');
      if (ref && op.expectedVersion !== ref.version) return conflict(`Version ${op.expectedVersion} statt ${ref.version}`);
      const next = { ...(ref || { kind: op.kind, id: op.id, favorite: false, version: 0 }) };
      for (const f of op.kind === 'entry' ? ['title', 'folderId', 'favorite'] : ['name', 'parentId']) {
        if (f in op.value) next[f] = op.value[f];
      }
      next.version += 1;
      s.records.set(key, next);
      return { body: { syncVersion: next.version } };
    }
    if (op.action === 'delete') {
      if (ref && op.expectedVersion !== null && op.expectedVersion !== ref.version) return conflict('Version beim Löschen');
      if (ref) {
        s.records.delete(key);
        if (op.kind === 'folder') {
          for (const r of s.records.values()) {
            if (r.kind === 'folder' && r.parentId === op.id) r.parentId = ref.parentId;
            if (r.kind === 'entry' && r.folderId === op.id) r.folderId = ref.parentId;
          }
        }
      }
      return { body: { syncVersion: null } };
    }
    if (!ref) return conflict('Favorit eines gelöschten Eintrags');
    ref.favorite = op.value.favorite;
    return { body: { syncVersion: ref.version } };
  }

  s.handler = (req) => {
    if (s.network === 'down') throw new TypeError('Failed to fetch');
    const key = `${req.method} ${req.pathname}`;
    if (key === 'GET /me') return { body: { loggedIn: true, user: { id: 7, username: 'anna', name: 'Anna' } } };
    if (key === 'GET /csrf') return { body: { csrfToken: 'c' } };
    if (key === 'GET /kesto') {
      const all = [...s.records.values()];
      return {
        body: {
          folders: all.filter((r) => r.kind === 'folder').map((r) => ({ id: r.id, name: r.name, parentId: r.parentId, icon: null, iconBackground: '#112233', syncVersion: r.version })),
          entries: all.filter((r) => r.kind === 'entry').map((r) => ({ id: r.id, type: 'text', title: r.title, folderId: r.folderId, favorite: r.favorite, notes: '', text: 'x', secret: false, hasSecrets: false, syncVersion: r.version })),
          syncSupported: true,
          security: { requirePasswordForSecrets: false },
        },
      };
    }
    if (key === 'POST /kesto/sync') {
      const op = req.json;
      let answer = s.answers.get(op.operationId);
      if (!answer) {
        answer = apply(op);
        s.applied++;
        if (answer.status === undefined) s.answers.set(op.operationId, answer);
      }
      if (s.network === 'lose') {
        // Applied, but the answer never arrives; the network stays away afterwards.
        s.network = 'down';
        throw new TypeError('Failed to fetch');
      }
      return answer;
    }
    return { status: 404, body: { message: 'Nicht gefunden.' } };
  };
  return s;
}

// What the user did to the record, and what must finally be on the server.
const STEPS = {
  entry: {
    create: async (store, m) => {
      const list = await store.saveEntry({ type: 'text', title: 'Neu', folderId: 'F', text: 'x' });
      m.id = list.entries.find((e) => e.title === 'Neu').id;
      Object.assign(m, { exists: true, title: 'Neu', favorite: false });
    },
    edit: async (store, m) => {
      m.title = `Titel ${++m.n}`;
      await store.saveEntry({ id: m.id, type: 'text', title: m.title, folderId: 'F', favorite: m.favorite, text: 'x' });
    },
    fav: async (store, m) => {
      m.favorite = !m.favorite;
      await store.favorite(m.id, m.favorite);
    },
    delete: async (store, m) => {
      m.exists = false;
      await store.deleteEntry(m.id);
    },
  },
  folder: {
    create: async (store, m) => {
      const list = await store.createFolder({ name: 'Neu', parentId: 'P', iconBackground: '#112233' });
      m.id = list.folders.find((f) => f.name === 'Neu').id;
      Object.assign(m, { exists: true, name: 'Neu' });
      // Something inside, which must end one level up when the folder goes.
      await store.saveEntry({ type: 'text', title: 'Drin', folderId: m.id, text: 'x' });
    },
    edit: async (store, m) => {
      m.name = `Name ${++m.n}`;
      await store.updateFolder({ id: m.id, name: m.name, parentId: 'P', iconBackground: '#112233' });
    },
    delete: async (store, m) => {
      m.exists = false;
      await store.deleteFolder(m.id);
    },
  },
};

const NETWORK = {
  // The network goes away: the flush fails before the server sees the first operation.
  down: async (store, server) => { server.network = 'down'; await store.load(); },
  // The first operation reaches the server, its answer does not.
  lost: async (store, server) => { server.network = 'lose'; await store.load(); },
  up: async (store, server) => { server.network = 'up'; await store.load(); },
};

function sequences(kind, length) {
  const user = Object.keys(STEPS[kind]).filter((s) => s !== 'create');
  const all = [];
  const grow = (seq, deleted) => {
    all.push(seq);
    if (seq.length === length) return;
    for (const step of [...(deleted ? [] : user), ...Object.keys(NETWORK)]) grow([...seq, step], deleted || step === 'delete');
  };
  grow([], false);
  return all;
}

async function run(kind, start, seq) {
  const server = syncServer();
  const env = load({ handler: server.handler, bridgeOptions: { session: 'tok' } });
  const store = env.g.KestoStore;
  await env.g.KestoAuth.ready;
  await store.user();
  await store.load();
  server.network = 'down';
  await store.load(); // working from the stored copy now
  const m = kind === 'entry'
    ? { id: 'X', exists: true, title: 'Alt', favorite: false, n: 0 }
    : { id: 'F', exists: true, name: 'Ordner', n: 0 };
  if (start === 'created offline') await STEPS[kind].create(store, m);
  for (const step of seq) {
    if (NETWORK[step]) await NETWORK[step](store, server);
    else await STEPS[kind][step](store, m);
  }
  server.network = 'up';
  const list = await store.load();
  const status = store.offlineStatus();
  const label = `${kind} ${start}: ${seq.join(' → ') || '(nothing)'}`;
  assert.equal(status.message, '', `${label}: the queue went through`);
  assert.equal(status.pending, 0, label);

  const onServer = server.records.get(`${kind}:${m.id}`);
  const shown = (kind === 'entry' ? list.entries : list.folders).find((r) => r.id === m.id);
  assert.equal(Boolean(onServer), m.exists, `${label}: exists on the server`);
  assert.equal(Boolean(shown), m.exists, `${label}: shown in the list`);
  if (m.exists && kind === 'entry') {
    assert.deepEqual([onServer.title, onServer.favorite], [m.title, m.favorite], label);
    assert.deepEqual([shown.title, shown.favorite], [m.title, m.favorite], label);
  }
  if (m.exists && kind === 'folder') {
    assert.equal(onServer.name, m.name, label);
    assert.equal(shown.name, m.name, label);
  }
  // Nothing twice, nothing lost, everything where the list shows it (a folder's contents too).
  const where = (r) => `${r.id}@${r.kind === 'folder' ? r.parentId : r.folderId}`;
  const serverSide = (k) => [...server.records.values()].filter((r) => r.kind === k).map(where).sort();
  assert.deepEqual(list.entries.map((e) => `${e.id}@${e.folderId}`).sort(), serverSide('entry'), label);
  assert.deepEqual(list.folders.map((f) => `${f.id}@${f.parentId}`).sort(), serverSide('folder'), label);
  return server;
}

for (const kind of ['entry', 'folder']) {
  test(`offline changes of one ${kind} end on the server as the user left them`, async (t) => {
    const length = 3;
    for (const start of ['created offline', 'existing']) {
      await t.test(start, async () => {
        let count = 0;
        for (const seq of sequences(kind, length)) {
          await run(kind, start, seq);
          count++;
        }
        assert.ok(count > 100);
      });
    }
  });
}
