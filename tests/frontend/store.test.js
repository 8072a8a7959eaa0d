'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load, plain, tick, storedRecord } = require('./support/data-layer');
const { list, api } = require('./support/fixtures');

async function signedIn(options = {}) {
  const server = api(options.data, options.routes);
  const env = load({ handler: server.handler, bridgeOptions: { session: 'tok-1' }, ...options.load });
  await env.g.KestoAuth.ready;
  return { env, server, store: env.g.KestoStore };
}

const paths = (env) => env.fetch.requests.map((r) => `${r.method} ${r.path}`);

test('transport: headers, credentials, cache and time-out of a writing request', async () => {
  const { env, store } = await signedIn();
  await store.lock();
  const [csrf, post] = env.fetch.requests;
  assert.equal(csrf.path, '/csrf');
  assert.equal(post.path, '/kesto/lock');
  assert.deepEqual(Object.keys(post.headers), ['content-type', 'csrf-token', 'authorization']);
  assert.equal(post.headers['csrf-token'], 'csrf-1');
  assert.equal(post.headers.authorization, 'Bearer tok-1');
  assert.equal(post.init.credentials, 'omit');
  assert.equal(post.init.cache, 'no-store');
  assert.ok(post.init.signal, 'a time-out signal is attached');
  await store.lock();
  assert.equal(env.fetch.requests.filter((r) => r.path === '/csrf').length, 1, 'the CSRF token is kept');
});

test('transport table', async (t) => {
  const cases = [
    {
      name: '403 on a write is retried once with a fresh CSRF token, a second 403 is thrown',
      route: { 'POST /kesto/lock': () => ({ status: 403, body: { message: 'CSRF-Token ungültig.', code: 'CSRF' } }) },
      run: (s) => s.lock(),
      error: { message: 'CSRF-Token ungültig.', status: 403, code: 'CSRF' },
      requests: ['GET /csrf', 'POST /kesto/lock', 'GET /csrf', 'POST /kesto/lock'],
    },
    {
      name: '403 then success',
      route: { 'POST /kesto/lock': (req, st) => (st.csrfIssued < 2 ? { status: 403, body: {} } : { status: 204 }) },
      run: (s) => s.lock(),
      requests: ['GET /csrf', 'POST /kesto/lock', 'GET /csrf', 'POST /kesto/lock'],
    },
    {
      name: '403 KESTO_BAD_PASSWORD is thrown at once',
      route: { 'POST /kesto/unlock': () => ({ status: 403, body: { message: 'Falsches Passwort.', code: 'KESTO_BAD_PASSWORD' } }) },
      run: (s) => s.unlock('falsch'),
      error: { message: 'Falsches Passwort.', status: 403, code: 'KESTO_BAD_PASSWORD' },
      requests: ['GET /csrf', 'POST /kesto/unlock'],
    },
    {
      name: '403 on a GET is never retried',
      route: { 'GET /kesto/settings': () => ({ status: 403, body: { message: 'Verboten.' } }) },
      run: (s) => s.settings(),
      error: { message: 'Verboten.', status: 403 },
      requests: ['GET /kesto/settings'],
    },
    {
      name: '500 without a JSON body',
      route: { 'GET /kesto/settings': () => ({ status: 500, body: 'Internal Server Error' }) },
      run: (s) => s.settings(),
      error: { message: 'Anfrage fehlgeschlagen (500).', status: 500, code: null },
      requests: ['GET /kesto/settings'],
    },
    {
      name: 'a network failure is the platform error marked transport',
      route: { 'GET /kesto/settings': () => { throw new TypeError('Failed to fetch'); } },
      run: (s) => s.settings(),
      error: { message: 'Failed to fetch', transport: true },
      requests: ['GET /kesto/settings'],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { env, store } = await signedIn({ routes: c.route });
      const run = c.run(store);
      if (c.error) await assert.rejects(run, c.error);
      else await run;
      assert.deepEqual(paths(env), c.requests);
    });
  }
});

test('401: token, list state and CSRF token forgotten, kesto:auth-required once per failing request', async () => {
  let expired = false;
  const { env, store } = await signedIn({
    routes: {
      'GET /kesto/entries/e-pw': () => (expired ? { status: 401, body: { message: 'Sitzung abgelaufen.' } } : { body: { entry: { id: 'e-pw', password: 'p' } } }),
      'POST /kesto/lock': () => ({ status: 401, body: {} }),
    },
  });
  await store.load();
  await store.lock().catch(() => {});
  expired = true;
  await assert.rejects(store.getEntry('e-pw'), { message: 'Sitzung abgelaufen.', status: 401 });
  assert.equal(env.g.KestoAuth.token(), null);
  assert.equal(env.bridge.session, null);
  assert.equal(env.events.filter((e) => e.type === 'kesto:auth-required').length, 2);
  // the list state is gone: a non-confidential entry is no longer served from it
  env.fetch.requests.length = 0;
  await store.getEntry('e-text').catch(() => {});
  assert.deepEqual(paths(env), ['GET /kesto/entries/e-text']);
  // and the CSRF token: the next write fetches a new one
  env.fetch.requests.length = 0;
  await store.lock().catch(() => {});
  assert.deepEqual(paths(env).slice(0, 1), ['GET /csrf']);
});

test('a renewed token is taken before the status is looked at', async () => {
  const { env, store } = await signedIn({
    routes: { 'GET /kesto/settings': () => ({ status: 500, headers: { 'X-Kesto-Session': 'tok-2' }, body: {} }) },
  });
  await assert.rejects(store.settings(), { status: 500 });
  assert.equal(env.g.KestoAuth.token(), 'tok-2');
  assert.equal(env.bridge.session, 'tok-2');
});

test('getEntry: list copy for non-confidential entries, the server for confidential ones, the offline copy without network', async () => {
  const { env, server, store } = await signedIn({
    routes: { 'GET /kesto/entries/e-pw': () => ({ body: { entry: { id: 'e-pw', type: 'password', password: 'geheim' } } }) },
  });
  await store.user();
  await store.load();
  env.fetch.requests.length = 0;
  const text = await store.getEntry('e-text');
  assert.equal(text.text, 'offen');
  text.title = 'changed by caller';
  assert.equal((await store.getEntry('e-text')).title, 'Notiz', 'copies are deep');
  assert.deepEqual(paths(env), []);

  assert.equal((await store.getEntry('e-pw')).password, 'geheim');

  server.down = true;
  const offlineCopy = await store.getEntry('e-pw');
  assert.equal(offlineCopy.offline, true);
  assert.equal(offlineCopy.password, undefined);
  assert.equal(store.offlineStatus().offline, true);
  env.fetch.requests.length = 0;
  assert.equal((await store.getEntry('e-pw')).offline, true);
  assert.deepEqual(paths(env), [], 'while offline no request is tried');
});

test('a confidential group entry is asked for with its groupId', async () => {
  const data = list();
  data.entries.push({ id: 'e/g pw', type: 'password', title: 'T', folderId: 'group:g1', groupId: 'g 1', hasSecrets: true, syncVersion: 1 });
  const { env, store } = await signedIn({ data });
  await store.load();
  env.fetch.handler = () => ({ body: { entry: { id: 'e/g pw' } } });
  await store.getEntry('e/g pw');
  assert.equal(env.fetch.requests.at(-1).path, '/kesto/entries/e%2Fg%20pw?groupId=g%201');
});

test('refusals of the writing operations send nothing', async (t) => {
  const cases = [
    ['favourite of a read-only shared entry', (s) => s.favorite('e-ro', true), 'Dieser Eintrag ist schreibgeschützt.'],
    ['change of a read-only shared entry', (s) => s.saveEntry({ id: 'e-ro', type: 'text', title: 'x' }), 'Dieser Eintrag ist schreibgeschützt.'],
    ['delete of a read-only shared entry', (s) => s.deleteEntry('e-ro'), 'Dieser Eintrag ist schreibgeschützt.'],
    ['favourite of a group entry', (s) => s.favorite('e-grp', true), 'Gruppeneinträge haben keine persönlichen Favoriten.'],
    ['entry moved into a group', (s) => s.saveEntry({ id: 'e-text', type: 'text', title: 'x', folderId: 'gf' }), 'Verschieben zwischen persönlichem Kesto und Gruppen ist nicht möglich.'],
    ['group entry moved out', (s) => s.saveEntry({ id: 'e-grp', type: 'kv', title: 'x', folderId: 'f1', pairs: [] }), 'Verschieben zwischen persönlichem Kesto und Gruppen ist nicht möglich.'],
    ['folder moved into a group', (s) => s.updateFolder({ id: 'f2', name: 'x', parentId: 'group:g1' }), 'Verschieben zwischen persönlichem Kesto und Gruppen ist nicht möglich.'],
    ['unknown folder', (s) => s.updateFolder({ id: 'nope', name: 'x' }), 'Ordner nicht gefunden.'],
    ['group root deleted', (s) => s.deleteFolder('group:g1'), 'Gruppenordner werden durch die Gruppenverwaltung verwaltet.'],
    ['queued change of a record without syncVersion', (s) => s.saveEntry({ id: 'e-nov', type: 'text', title: 'x' }), 'Bitte das Kesto-Backend für Offline-Synchronisierung aktualisieren und die Daten neu laden.'],
  ];
  for (const [name, run, message] of cases) {
    await t.test(name, async () => {
      const { env, store } = await signedIn();
      await store.load();
      env.fetch.requests.length = 0;
      await assert.rejects(run(store), { message });
      assert.deepEqual(paths(env), []);
      assert.equal(store.offlineStatus().pending, 0);
    });
  }

  await t.test('offline: a password entry cannot be saved, a group appearance cannot be changed', async () => {
    const { server, store } = await signedIn();
    await store.user();
    await store.load();
    server.down = true;
    await store.load(); // falls back to the cached list and marks offline
    assert.equal(store.offlineStatus().offline, true);
    await assert.rejects(store.saveEntry({ type: 'password', title: 'Neu', password: 'p' }), { message: 'Vertrauliche Inhalte können nur online gespeichert werden.' });
    await assert.rejects(store.updateFolder({ id: 'group:g1', icon: 'key.svg', iconBackground: '#000000' }), { message: 'Gruppen-Einstellungen können nur online geändert werden.' });
  });

  await t.test('offline without sync support: any entry save is refused', async () => {
    const { server, store } = await signedIn({ data: list({ syncSupported: false }) });
    await store.user();
    await store.load();
    server.down = true;
    await store.load();
    await assert.rejects(store.saveEntry({ type: 'text', title: 'Neu', text: 'a' }), { message: 'Vertrauliche Inhalte können nur online gespeichert werden.' });
  });
});

test('list answers of the wrong shape', async () => {
  const { env, store } = await signedIn({ routes: { 'GET /kesto': () => ({ body: { folders: {}, entries: [] } }) } });
  await assert.rejects(store.load(), { message: 'Ungültige Antwort der Kesto-API.' });
  await assert.rejects(store.discardPending(), { message: 'Ungültige Antwort.' });
  env.fetch.handler = () => ({ body: { nothing: true } });
  await assert.rejects(store.getEntry('x'), { message: 'Ungültige Antwort der Kesto-API.' });
});

test('direct road: payloads, group queries and a reload after each write', async () => {
  const { env, store } = await signedIn({ data: list({ syncSupported: false }) });
  await store.load();
  env.fetch.requests.length = 0;
  await store.saveEntry({ type: 'password', title: 'Neu', folderId: 'group:g1', password: 'geheim', favorite: 1, extra: 'dropped' });
  const post = env.fetch.requests.find((r) => r.method === 'POST');
  assert.equal(post.path, '/kesto/entries?groupId=g1');
  assert.deepEqual(post.json, { type: 'password', title: 'Neu', folderId: null, favorite: true, notes: '', icon: null, username: '', password: 'geheim', url: '' });
  assert.equal(env.fetch.requests.at(-1).path, '/kesto', 'reloads the list');

  env.fetch.requests.length = 0;
  await store.updateFolder({ id: 'gf', name: 'Neu', parentId: 'group:g1', icon: 'key.svg', iconBackground: '#000000' });
  await store.updateFolder({ id: 'group:g1', name: 'ignored', icon: 'key.svg', iconBackground: '#000000' });
  await store.deleteEntry('e-grp');
  const writes = env.fetch.requests.filter((r) => r.method !== 'GET');
  assert.deepEqual(writes.map((r) => `${r.method} ${r.path}`), [
    'PUT /kesto/folders/gf?groupId=g1',
    'PUT /kesto/groups/g1/appearance',
    'DELETE /kesto/entries/e-grp?groupId=g1',
  ]);
  assert.deepEqual(writes[0].json, { icon: 'key.svg', iconBackground: '#000000', id: 'gf', name: 'Neu', parentId: null });
  assert.deepEqual(writes[1].json, { icon: 'key.svg', iconBackground: '#000000' });
});

test('queued road: a change made online is sent at once; if that fails the caller still sees it', async () => {
  const { env, server, store } = await signedIn();
  await store.user();
  await store.load();
  const after = await store.saveEntry({ id: 'e-text', type: 'text', title: 'Neu', folderId: 'f1', text: 'z' });
  assert.equal(server.syncs.length, 1);
  assert.equal(server.syncs[0].expectedVersion, 1);
  assert.equal(server.syncs[0].attempted, undefined);
  assert.equal(store.offlineStatus().pending, 0);
  assert.ok(after.entries.find((e) => e.id === 'e-text'));

  env.fetch.handler = (req) => (req.pathname === '/kesto/sync' ? (() => { throw new TypeError('Failed to fetch'); })() : server.handler(req));
  const list2 = await store.saveEntry({ type: 'text', title: 'Offline erstellt', folderId: 'f1', text: 'q' });
  assert.ok(list2.entries.some((e) => e.title === 'Offline erstellt'));
  assert.equal(store.offlineStatus().pending, 1);
  assert.equal(store.offlineStatus().offline, true);
});

test('logout while offline sends nothing but clears cache, queue and token', async () => {
  const { env, server, store } = await signedIn();
  await store.user();
  await store.load();
  server.down = true;
  await store.load();
  await store.saveEntry({ id: 'e-text', type: 'text', title: 'Offline', folderId: 'f1', text: 'z' });
  assert.equal(store.offlineStatus().pending, 1);
  env.fetch.requests.length = 0;
  await store.logout();
  assert.deepEqual(paths(env), []);
  assert.equal(env.storage.length, 0);
  assert.equal(env.bridge.session, null);
  assert.deepEqual(plain(store.offlineStatus()), { offline: false, pending: 0, syncing: false, message: '' });
});

test('user(): offline start from the saved record, and an inactive session', async () => {
  const { env, server, store } = await signedIn();
  assert.deepEqual(plain(await store.user()), { id: 7, username: 'anna', name: 'Anna' });
  await store.load();
  server.down = true;
  const saved = await store.user();
  assert.deepEqual(plain(saved), { id: 7, username: 'anna' });
  assert.equal(store.offlineStatus().offline, true);
  server.down = false;
  env.fetch.handler = () => ({ body: { loggedIn: false } });
  assert.equal(await store.user(), null);
});

test('load() replays the queue before it asks for the list; discardPending() loads first, then empties the queue', async () => {
  const { env, server, store } = await signedIn();
  await store.user();
  await store.load();
  server.down = true;
  await store.load();
  await store.saveEntry({ id: 'e-text', type: 'text', title: 'Offline', folderId: 'f1', text: 'z' });
  await store.saveEntry({ type: 'text', title: 'Neu offline', folderId: null, text: 'n' });
  assert.equal(store.offlineStatus().pending, 2);

  server.down = false;
  env.fetch.requests.length = 0;
  const list1 = await store.load();
  assert.deepEqual(paths(env), ['GET /csrf', 'POST /kesto/sync', 'POST /kesto/sync', 'GET /kesto']);
  assert.deepEqual(server.syncs.map((o) => `${o.action}:${o.expectedVersion}`), ['put:1', 'put:null']);
  assert.equal(store.offlineStatus().pending, 0);
  assert.ok(list1.entries.length > 0);

  // A broken list answer leaves the queue as it was.
  server.down = true;
  await store.load();
  await store.saveEntry({ id: 'e-text', type: 'text', title: 'Wieder offline', folderId: 'f1', text: 'z' });
  server.down = false;
  env.fetch.handler = (req) => (req.pathname === '/kesto' ? { body: { folders: null } } : server.handler(req));
  await assert.rejects(store.discardPending(), { message: 'Ungültige Antwort.' });
  assert.equal(store.offlineStatus().pending, 1);
  env.fetch.handler = server.handler;
  const fresh = await store.discardPending();
  assert.equal(store.offlineStatus().pending, 0);
  assert.equal(fresh.entries.find((e) => e.id === 'e-text').title, 'Notiz');
});

test('renewed tokens', async (t) => {
  await t.test('one the credential store refuses: the applied write stands, the problem is reported on its own', async () => {
    const { env, store } = await signedIn({
      data: list({ syncSupported: false }),
      routes: { 'POST /kesto/entries': () => ({ status: 201, headers: { 'X-Kesto-Session': 'tok-2' }, body: { entry: { id: 'n1' } } }) },
    });
    await store.load();
    env.bridge.failWrite = 'Windows-Anmeldedaten konnten nicht gespeichert werden.';
    const after = await store.saveEntry({ type: 'text', title: 'Neu', text: 'a' });
    assert.ok(Array.isArray(after.entries));
    assert.equal(env.fetch.requests.filter((r) => r.method === 'POST' && r.path === '/kesto/entries').length, 1);
    assert.equal(env.g.KestoAuth.token(), 'tok-2', 'used for the rest of this run');
    assert.equal(env.bridge.session, 'tok-1');
    const reported = env.events.filter((e) => e.type === 'kesto:session-not-saved');
    assert.equal(reported.length, 1);
    assert.match(reported[0].detail.message, /^Windows-Anmeldedaten konnten nicht gespeichert werden\. .*Beenden der App/);
  });

  await t.test('one arriving after the sign-out finished is dropped', async () => {
    let answer;
    const { env, store } = await signedIn({
      routes: { 'GET /kesto/settings': () => new Promise((resolve) => { answer = resolve; }) },
    });
    const inFlight = store.settings();
    await tick();
    await store.logout();
    answer({ headers: { 'X-Kesto-Session': 'tok-late' }, body: { requirePasswordForSecrets: true } });
    await assert.rejects(inFlight, { sessionEnded: true });
    assert.equal(env.g.KestoAuth.token(), null);
    assert.equal(env.bridge.session, null);
    assert.deepEqual(plain(env.bridge.log.filter((c) => c.command === 'write_session').map((c) => c.args.token)), [null]);
  });
});

test('a 401 while the stored credential cannot be deleted still asks for a sign-in', async () => {
  const { env, store } = await signedIn({
    routes: { 'GET /kesto/settings': () => ({ status: 401, body: { message: 'Deine Sitzung ist abgelaufen.' } }) },
  });
  env.bridge.failWrite = 'Windows-Anmeldedaten konnten nicht gespeichert werden.';
  await assert.rejects(store.settings(), { status: 401, message: 'Deine Sitzung ist abgelaufen.' });
  assert.equal(env.events.filter((e) => e.type === 'kesto:auth-required').length, 1);
  assert.equal(env.g.KestoAuth.token(), null);
});

test('a broken stored offline copy is no copy: it is removed and the user signs in and loads as usual', async (t) => {
  const BASE = 'kesto:offline:v1:https://api.test';
  const cases = [
    ['unparsable pointer', { [BASE]: '{broken' }],
    ['unparsable record', { [BASE]: JSON.stringify({ user: { id: 7 } }), [`${BASE}:7`]: '{"user":' }],
    ['record under the base key with an unknown change', { [BASE]: JSON.stringify({ user: { id: 7 }, data: list(), hasSnapshot: true, queue: [{ kind: 'x', action: 'put', id: 'a', operationId: 'o' }] }) }],
    ['a queued change without a record id', { [BASE]: JSON.stringify({ user: { id: 7 } }), [`${BASE}:7`]: JSON.stringify({ user: { id: 7 }, data: list(), hasSnapshot: true, queue: [{ kind: 'entry', action: 'delete' }] }) }],
  ];
  for (const [name, items] of cases) {
    await t.test(name, async () => {
      const { env, store } = await signedIn({ load: { online: true } });
      for (const [k, v] of Object.entries(items)) env.storage.setItem(k, v);
      assert.deepEqual(plain(await store.user()), { id: 7, username: 'anna', name: 'Anna' });
      const shown = await store.load();
      assert.equal(shown.entries.length, list().entries.length);
      assert.equal(store.offlineStatus().pending, 0);
      const kept = JSON.parse(env.storage.getItem(`${BASE}:7`));
      assert.equal(kept.hasSnapshot, true, 'a fresh copy replaces the broken one');
      await store.logout();
      assert.equal(env.storage.length, 0);
    });
  }
  await t.test('offline start with a broken copy: no saved user, the transport error is reported', async () => {
    const { env, server, store } = await signedIn();
    env.storage.setItem(BASE, '{broken');
    server.down = true;
    await assert.rejects(store.user(), { transport: true });
    assert.equal(env.storage.getItem(BASE), null);
  });
});

// A list asked for before a flush step was confirmed, answered after it: the step is no longer
// queued, so nothing else puts it back. The server here applies each change to its list, and the
// list answer is taken when asked for but held until the test lets it go.
test('a list answer older than a confirmed flush step keeps that step, in memory and in storage', async (t) => {
  const flows = {
    // The first flush breaks off, its load asks for the list anyway; a second load (the
    // reconnection) flushes and reloads before that old answer arrives.
    'a failed flush, then a second load': async (store, server) => {
      let failSync = true;
      server.route('POST /kesto/sync', () => {
        if (failSync) { failSync = false; throw new TypeError('Failed to fetch'); }
      });
      const first = store.load();
      await server.listAsked();
      const second = await store.load();
      return { first, second, created: ['Neu offline'] };
    },
    // A change saved online while the list loads.
    'a change saved while the list loads': async (store, server) => {
      const first = store.load();
      await server.listAsked();
      const second = await store.saveEntry({ type: 'text', title: 'Neu beim Laden', folderId: null, text: 'l' });
      return { first, second, created: ['Neu offline', 'Neu beim Laden'] };
    },
  };
  for (const [name, flow] of Object.entries(flows)) {
    await t.test(name, async () => {
      const { env, server, store } = await signedIn();
      await store.user();
      await store.load();
      server.down = true;
      await store.load();
      await store.saveEntry({ type: 'text', title: 'Neu offline', folderId: null, text: 'n' });
      await store.saveEntry({ id: 'e-text', type: 'text', title: 'Offline', folderId: 'f1', text: 'z' });
      server.down = false;

      const routes = new Map();
      let release;
      const gate = new Promise((resolve) => { release = resolve; });
      let asked;
      const askedOnce = new Promise((resolve) => { asked = resolve; });
      let held = true;
      const base = server.handler;
      env.fetch.handler = async (req) => {
        const key = `${req.method} ${req.pathname}`;
        if (routes.has(key)) {
          const answer = routes.get(key)(req);
          if (answer) return answer;
        }
        if (key === 'POST /kesto/sync') {
          const answer = base(req);
          const body = req.json;
          const items = server.data.entries;
          const at = items.findIndex((e) => e.id === body.id);
          const next = { ...(at >= 0 ? items[at] : {}), ...body.value, id: body.id, syncVersion: answer.body.syncVersion };
          if (at >= 0) items[at] = next;
          else items.push(next);
          return answer;
        }
        if (key === 'GET /kesto' && held) {
          held = false;
          const old = structuredClone(server.data);
          asked();
          await gate;
          return { body: old };
        }
        return base(req);
      };
      const driver = { route: (k, fn) => routes.set(k, fn), listAsked: () => askedOnce };
      const { first, second, created: titles } = await flow(store, driver);
      assert.equal(store.offlineStatus().pending, 0, 'the flush went through');
      for (const title of titles) assert.ok(second.entries.some((e) => e.title === title));
      release();
      const late = await first;
      const rec = storedRecord(env.storage.map, 7);
      for (const [what, entries] of [['the late answer', late.entries], ['the stored copy', rec.data.entries]]) {
        for (const title of titles) {
          const created = entries.find((e) => e.title === title);
          assert.ok(created, `${what} shows ${title}`);
          assert.equal(created.syncVersion, server.data.entries.find((e) => e.id === created.id).syncVersion, `${what}: its confirmed version`);
        }
        const edited = entries.find((e) => e.id === 'e-text');
        assert.equal(edited.title, 'Offline', `${what} shows the offline edit`);
        assert.equal(edited.syncVersion, server.data.entries.find((e) => e.id === 'e-text').syncVersion, `${what}: the edit's confirmed version`);
      }
    });
  }
});

// A GET /kesto that the test answers when it likes; every other request goes to the scripted API.
function heldLists(server) {
  const held = [];
  const handler = server.handler;
  return {
    held,
    hold: true,
    handler(req) {
      if (this.hold && req.method === 'GET' && req.pathname === '/kesto') {
        const body = structuredClone(server.data);
        return new Promise((resolve) => held.push(() => resolve({ body })));
      }
      return handler(req);
    },
  };
}

test('answers that lost a race: a list after the sign-out, an older list after a newer one', async (t) => {
  await t.test('a slow list arriving after the sign-out is dropped: no list, no offline copy', async () => {
    const { env, server, store } = await signedIn();
    await store.user();
    await store.load();
    const lists = heldLists(server);
    env.fetch.handler = lists.handler.bind(lists);
    const refresh = store.load();
    await tick();
    assert.equal(lists.held.length, 1);
    await store.logout();
    lists.held[0]();
    await assert.rejects(refresh, { sessionEnded: true });
    assert.equal(store.offlineStatus().pending, 0);
    assert.deepEqual([...env.storage.map.keys()].filter((k) => k.startsWith('kesto:offline:')), []);
    // Nothing of the signed-out list is handed out again.
    await assert.rejects(store.getEntry('e-pw'));
  });

  await t.test('an older list answer arriving after the reload of a write leaves the newer list', async () => {
    const { env, server, store } = await signedIn();
    await store.user();
    await store.load();
    const lists = heldLists(server);
    env.fetch.handler = lists.handler.bind(lists);
    const refresh = store.load();
    await tick();
    // A password entry goes the direct road: POST, then its own reload.
    const handler = lists.handler.bind(lists);
    env.fetch.handler = (req) => {
      if (req.method === 'POST' && req.pathname === '/kesto/entries') {
        server.data.entries.push({ id: 'e-new', type: 'password', title: 'Neu', folderId: null, hasSecrets: true, syncVersion: 1 });
        return { status: 201, body: { id: 'e-new' } };
      }
      return handler(req);
    };
    const saving = store.saveEntry({ type: 'password', title: 'Neu', password: 'pw', folderId: null });
    await tick();
    assert.equal(lists.held.length, 2);
    lists.held[1]();
    assert.ok((await saving).entries.some((e) => e.id === 'e-new'));
    lists.held[0]();
    const late = await refresh;
    assert.ok(late.entries.some((e) => e.id === 'e-new'), 'the older answer is not handed out');
    assert.equal((await store.getEntry('e-text')).id, 'e-text');
    assert.ok(storedRecord(env.storage.map, 7).data.entries.some((e) => e.id === 'e-new'), 'nor stored');
    lists.hold = false;
    assert.ok((await store.load()).entries.some((e) => e.id === 'e-new'));
  });
});

test('a write the server applied whose reload fails is done: the list stays, the failed reload is told apart', async () => {
  const { env, server, store } = await signedIn({ data: list({ syncSupported: false }) });
  await store.user();
  const before = await store.load();
  env.fetch.handler = (req) => {
    if (req.method === 'POST' && req.pathname === '/kesto/entries') return { status: 201, body: { id: 'e-new' } };
    if (req.method === 'GET' && req.pathname === '/kesto') return { status: 503, body: { message: 'Der Server ist vorübergehend nicht verfügbar.' } };
    return server.handler(req);
  };
  const after = await store.saveEntry({ type: 'password', title: 'Neu', password: 'pw', folderId: null });
  assert.deepEqual(plain(after), plain(before));
  assert.deepEqual(env.events.filter((e) => e.type === 'kesto:list-not-refreshed').map((e) => e.detail.message),
    ['Die Liste konnte nicht neu geladen werden: Der Server ist vorübergehend nicht verfügbar.']);
  assert.equal(env.fetch.requests.filter((r) => r.method === 'POST' && r.pathname === '/kesto/entries').length, 1);
});
