'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { randomUUID } = require('node:crypto');
const { load, plain, QuotaStorage, storedRecord } = require('./support/data-layer');
const { list } = require('./support/fixtures');

const BASE = 'kesto:offline:v1:https://api.test';
const USER = { id: 7, username: 'anna' };

function setup(options = {}) {
  const env = load({ scripts: ['config', 'offline'], ...options });
  const O = env.g.KestoOffline;
  if (options.activate !== false) {
    O.activate(USER);
    O.remember(options.data || list());
  }
  return { env, O };
}

const stored = (env, id = 7) => storedRecord(env.storage.map, id);
const queue = (env) => stored(env).queue;
const op = (kind, action, id, extra = {}) => ({ operationId: randomUUID(), kind, action, id, groupId: null, expectedVersion: null, ...extra });
const entryPut = (id, value, extra) => op('entry', 'put', id, { value: { type: 'text', title: 'T', text: 'x', secret: false, ...value }, ...extra });

test('merge table', async (t) => {
  await t.test('an entry created and deleted offline leaves nothing to send', async () => {
    const { env, O } = setup();
    await O.enqueue(entryPut('new-1', { folderId: 'f1' }));
    const after = await O.enqueue(op('entry', 'delete', 'new-1'));
    assert.deepEqual(queue(env), []);
    assert.equal(after.entries.some((e) => e.id === 'new-1'), false);
  });

  await t.test('a folder created offline and deleted: its entry moves up, in the queue and in the list', async () => {
    const { env, O } = setup();
    await O.enqueue(op('folder', 'put', 'nf', { value: { name: 'Neu', parentId: 'f1' } }));
    await O.enqueue(entryPut('ne', { folderId: 'nf' }));
    await O.enqueue(op('folder', 'put', 'nf2', { value: { name: 'Kind', parentId: 'nf' } }));
    const after = await O.enqueue(op('folder', 'delete', 'nf'));
    const q = queue(env);
    assert.deepEqual(q.map((o) => `${o.kind}:${o.id}`), ['entry:ne', 'folder:nf2']);
    assert.equal(q[0].value.folderId, 'f1');
    assert.equal(q[1].value.parentId, 'f1');
    assert.equal(after.entries.find((e) => e.id === 'ne').folderId, 'f1');
    assert.equal(after.folders.find((f) => f.id === 'nf2').parentId, 'f1');
  });

  await t.test('two changes of one entry: first operationId and version, second value', async () => {
    const { env, O } = setup();
    const first = entryPut('e-text', { title: 'Eins' }, { expectedVersion: 1 });
    await O.enqueue(first);
    await O.enqueue(entryPut('e-text', { title: 'Zwei' }, { expectedVersion: 99 }));
    const q = queue(env);
    assert.equal(q.length, 1);
    assert.equal(q[0].operationId, first.operationId);
    assert.equal(q[0].expectedVersion, 1);
    assert.equal(q[0].value.title, 'Zwei');
  });

  await t.test('a favourite after an unsent put changes the put', async () => {
    const { env, O } = setup();
    await O.enqueue(entryPut('e-text', { favorite: false }, { expectedVersion: 1 }));
    const after = await O.enqueue(op('entry', 'favorite', 'e-text', { expectedVersion: 1, value: { favorite: true } }));
    const q = queue(env);
    assert.equal(q.length, 1);
    assert.equal(q[0].action, 'put');
    assert.equal(q[0].value.favorite, true);
    assert.equal(after.entries.find((e) => e.id === 'e-text').favorite, true);
  });

  await t.test('a delete after a put of an existing record replaces it in its place', async () => {
    const { env, O } = setup();
    const first = entryPut('e-text', {}, { expectedVersion: 1 });
    await O.enqueue(first);
    await O.enqueue(entryPut('other', {}));
    await O.enqueue(op('entry', 'delete', 'e-text', { expectedVersion: 5 }));
    const q = queue(env);
    assert.deepEqual(q.map((o) => `${o.action}:${o.id}`), ['delete:e-text', 'put:other']);
    assert.equal(q[0].operationId, first.operationId);
    assert.equal(q[0].expectedVersion, 1);
    assert.equal('value' in q[0], false);
  });

  await t.test('a favourite or a put after an unsent delete does not undo the delete', async () => {
    const { env, O } = setup();
    await O.enqueue(op('entry', 'delete', 'e-text', { expectedVersion: 1 }));
    const after = await O.enqueue(op('entry', 'favorite', 'e-text', { expectedVersion: 1, value: { favorite: true } }));
    assert.deepEqual(queue(env).map((o) => o.action), ['delete']);
    assert.equal(after.entries.some((e) => e.id === 'e-text'), false);
    await O.enqueue(entryPut('e-text', { title: 'Wieder da' }));
    assert.deepEqual(queue(env).map((o) => o.action), ['delete', 'put']);
  });

  await t.test('the same id in a group is another record', async () => {
    const { env, O } = setup();
    await O.enqueue(entryPut('x', {}, { expectedVersion: 1 }));
    await O.enqueue(entryPut('x', {}, { expectedVersion: 1, groupId: 'g1' }));
    assert.equal(queue(env).length, 2);
  });

  await t.test('a change made while a flush runs waits for it and is sent against the version it confirmed', async () => {
    const { env, O } = setup();
    await O.enqueue(entryPut('e-text', { title: 'A' }, { expectedVersion: 1 }));
    let release;
    const flushing = O.flush(() => new Promise((resolve) => { release = resolve; }));
    await new Promise((r) => setImmediate(r));
    assert.equal(queue(env)[0].attempted, true);
    // Built from the list before the flush confirmed 'A': it still names version 1.
    const appended = O.enqueue(entryPut('e-text', { title: 'B' }, { expectedVersion: 1 }));
    release({ syncVersion: 42 });
    await flushing;
    await appended;
    const q = queue(env);
    assert.equal(q.length, 1);
    assert.equal(q[0].value.title, 'B');
    assert.equal(q[0].expectedVersion, 42, 'sent against the version the flush confirmed');
    assert.equal(stored(env).data.entries.find((e) => e.id === 'e-text').syncVersion, 42);
  });
});

test('a change made from a list older than several of our own confirmed changes is sent against the last of them', async () => {
  const { env, O } = setup();
  await O.enqueue(entryPut('e-text', { title: 'A' }, { expectedVersion: 1 }));
  await assert.rejects(O.flush(() => Promise.reject(Object.assign(new TypeError('Failed to fetch'), { transport: true }))));
  await O.enqueue(entryPut('e-text', { title: 'B' }, { expectedVersion: 1 }));
  let version = 1;
  await O.flush(async () => ({ syncVersion: ++version }));
  assert.equal(version, 3, 'A became 2, B became 3');
  // The page's list still names version 1 (with A and B laid over it): the user deletes what
  // they see, their own B, which the server holds as 3.
  await O.enqueue(op('entry', 'delete', 'e-text', { expectedVersion: 1 }));
  assert.equal(queue(env)[0].expectedVersion, 3);
  // A version our own changes never led from stays as it is: the server judges it.
  await O.discard();
  await O.enqueue(op('entry', 'delete', 'e-text', { expectedVersion: 7 }));
  assert.equal(queue(env)[0].expectedVersion, 7);
});

test('a queued change behind an attempted one gets the confirmed version when the server confirms it', async () => {
  const { env, O } = setup();
  await O.enqueue(entryPut('e-text', { title: 'A' }, { expectedVersion: 1 }));
  // The first transmission breaks off; the operation stays attempted.
  await assert.rejects(O.flush(() => Promise.reject(Object.assign(new TypeError('Failed to fetch'), { transport: true }))));
  await O.enqueue(entryPut('e-text', { title: 'B' }, { expectedVersion: 1 }));
  assert.equal(queue(env).length, 2, 'appended, not merged into the attempted one');
  const sent = [];
  await O.flush(async (path, options) => {
    const body = JSON.parse(options.body);
    sent.push(body);
    return { syncVersion: 10 + sent.length };
  });
  assert.equal(sent[0].value.title, 'A');
  assert.equal(sent[1].expectedVersion, 11);
  assert.equal(sent[1].value.title, 'B');
});

test('a favourite answered with a version it was not made against hands that version to nothing', async (t) => {
  // Another device changed the entry (v1 → v5) while this one had starred it offline and then
  // edited it against v1. A server that answers the favourite with the current version must not
  // turn the edit into one made against v5: the edit goes out against v1 (the server then sees
  // the conflict), and neither the list nor a later change counts the entry as being at v5.
  const cases = [
    { name: 'edit behind the attempted favourite', answer: 5, sentVersion: 1, listVersion: 1 },
    { name: 'the server confirms the version it was made against', answer: 1, sentVersion: 1, listVersion: 1 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { env, O } = setup();
      await O.enqueue(op('entry', 'favorite', 'e-text', { expectedVersion: 1, value: { favorite: true } }));
      await assert.rejects(O.flush(() => Promise.reject(Object.assign(new TypeError('Failed to fetch'), { transport: true }))));
      await O.enqueue(entryPut('e-text', { title: 'Offline' }, { expectedVersion: 1 }));
      const sent = [];
      await assert.rejects(O.flush(async (path, options) => {
        const body = JSON.parse(options.body);
        sent.push(body);
        if (body.action === 'favorite') return { syncVersion: c.answer };
        throw Object.assign(new Error('Konflikt'), { status: 409 });
      }), { status: 409 });
      assert.deepEqual(sent.map((b) => [b.action, b.expectedVersion]), [['favorite', 1], ['put', c.sentVersion]]);
      assert.equal(O.snapshot().entries.find((e) => e.id === 'e-text').syncVersion, c.listVersion);
      assert.equal(queue(env)[0].expectedVersion, c.sentVersion);
    });
  }
});

test('the queue holds 200 operations; every further change is refused, also one that would merge', async () => {
  const { env, O } = setup();
  for (let i = 0; i < 200; i++) await O.enqueue(op('folder', 'put', `nf-${i}`, { value: { name: `F${i}`, parentId: null } }));
  for (const extra of [op('folder', 'put', 'another', { value: { name: 'x' } }), op('folder', 'put', 'nf-3', { value: { name: 'merge' } })]) {
    await assert.rejects(O.enqueue(extra), { message: 'Offline-Warteschlange voll. Bitte zuerst synchronisieren.' });
  }
  assert.equal(queue(env).length, 200);
  assert.equal(O.status().pending, 200);
});

test('enqueue refusals', async () => {
  const bare = setup({ activate: false });
  await assert.rejects(bare.O.enqueue(entryPut('a', {})), { message: 'Bitte zuerst einmal online anmelden.' });
  const { O } = setup();
  for (const bad of [op('note', 'put', 'a'), op('entry', 'rename', 'a'), { kind: 'entry', action: 'put' }, null]) {
    await assert.rejects(O.enqueue(bad), { message: 'Ungültige Offline-Änderung.' });
  }
  for (const value of [{ type: 'password', title: 'P' }, { type: 'text', secret: true, text: 'S' }, { type: 'kv', pairs: [{ key: 'k', value: 'v', secret: true }] }, { type: 'text', hasSecrets: true }]) {
    await assert.rejects(O.enqueue(entryPut('a', value)), { message: 'Vertrauliche Inhalte können nur online gespeichert werden.' });
  }
  assert.equal(O.status().pending, 0);
});

test('a full storage: the change is refused and nothing changes in memory or storage', async () => {
  const storage = new QuotaStorage();
  const { env, O } = setup({ storage });
  const before = env.storage.dump();
  storage.quota = storage.size() + 10;
  await assert.rejects(O.enqueue(entryPut('e-text', { title: 'Zu viel' }, { expectedVersion: 1 })),
    { name: 'QuotaExceededError', message: 'Der Offline-Speicher dieses Geräts ist voll.' });
  assert.equal(env.storage.dump(), before);
  assert.equal(O.status().pending, 0);
  assert.equal(O.snapshot().entries.find((e) => e.id === 'e-text').title, 'Notiz');
  storage.quota = Infinity;
  await O.enqueue(entryPut('other', {}));
  assert.deepEqual(queue(env).map((o) => o.id), ['other']);
});

test('a full storage does not hide a freshly loaded list; the stored copy and queue stay', async () => {
  const storage = new QuotaStorage();
  const { env, O } = setup({ storage });
  await O.enqueue(entryPut('e-text', { title: 'Lokal' }, { expectedVersion: 1 }));
  const before = env.storage.dump();
  storage.quota = storage.size();
  const fresh = list();
  fresh.entries.push({ id: 'big', type: 'text', title: 'x'.repeat(5000), text: 'y' });
  const shown = O.remember(fresh);
  assert.ok(shown.entries.some((e) => e.id === 'big'));
  assert.equal(shown.entries.find((e) => e.id === 'e-text').title, 'Lokal');
  assert.equal(env.storage.dump(), before);
  assert.equal(O.status().pending, 1);
  // Later changes are laid over the list the user sees, not over the older stored one.
  storage.quota = Infinity;
  const edited = await O.enqueue(entryPut('other', { title: 'Danach' }));
  assert.deepEqual(plain(edited.entries.map((e) => e.id)), plain([...shown.entries.map((e) => e.id), 'other']));
  assert.ok(stored(env).data.entries.some((e) => e.id === 'big'));
});

test('a storage failure during a flush is reported in German; the sent operation is sent again unchanged', async () => {
  const storage = new QuotaStorage();
  const { env, O } = setup({ storage });
  const first = entryPut('e-text', { title: 'Lokal' }, { expectedVersion: 1 });
  await O.enqueue(first);
  const sent = [];
  const send = async (p, o) => {
    sent.push(JSON.parse(o.body).operationId);
    if (sent.length === 1) storage.quota = 0; // full by the time the answer is to be stored
    return { syncVersion: 2 };
  };
  await assert.rejects(O.flush(send), { message: 'Der Offline-Speicher dieses Geräts ist voll.' });
  assert.equal(O.status().message, 'Der Offline-Speicher dieses Geräts ist voll.');
  assert.equal(O.status().pending, 1);
  storage.quota = Infinity;
  await O.flush(send);
  assert.deepEqual(sent, [first.operationId, first.operationId]);
  assert.deepEqual(queue(env), []);
  assert.equal(O.status().message, '');
});

test('apply', async (t) => {
  await t.test('deleting a folder moves its folders and entries up one level', () => {
    const { O } = setup();
    const after = O.apply(list(), op('folder', 'delete', 'f1'));
    assert.equal(after.folders.some((f) => f.id === 'f1'), false);
    assert.equal(after.folders.find((f) => f.id === 'f2').parentId, null);
    assert.equal(after.entries.find((e) => e.id === 'e-text').folderId, null);
    assert.equal(after.entries.find((e) => e.id === 'e-pw').folderId, 'f2', 'deeper levels stay');
  });

  await t.test('a put into a group fills in the group fields; the old version is kept', () => {
    const { O } = setup();
    const after = O.apply(list(), entryPut('e-grp', { type: 'kv', pairs: [], folderId: null }, { groupId: 'g1' }));
    const e = after.entries.find((x) => x.id === 'e-grp');
    assert.equal(e.folderId, 'group:g1');
    assert.equal(e.sharedBy, 'Team');
    assert.equal(e.permission, 'write');
    assert.equal(e.hasSecrets, false);
    assert.equal(e.syncVersion, 1);
    assert.match(e.updatedAt, /^\d{4}-\d\d-\d\dT/);
    const unknown = O.apply(list(), entryPut('n', {}, { groupId: 'gone' })).entries.find((x) => x.id === 'n');
    assert.equal(unknown.sharedBy, 'Gruppe');
    const folder = O.apply(list(), op('folder', 'put', 'nf', { groupId: 'g1', value: { name: 'N' } })).folders.find((f) => f.id === 'nf');
    assert.equal(folder.parentId, 'group:g1');
    assert.equal(folder.groupId, 'g1');
  });

  await t.test('favourite of an entry not in the list changes nothing', () => {
    const { O } = setup();
    assert.deepEqual(plain(O.apply(list(), op('entry', 'favorite', 'none', { value: { favorite: true } }))), plain(O.cleanData(list())));
  });
});

test('remember lays the queue over a fresh list; changes of a group no longer visible stay queued', async () => {
  const { env, O } = setup();
  await O.enqueue(entryPut('e-text', { title: 'Lokal' }, { expectedVersion: 1 }));
  await O.enqueue(entryPut('e-grp', { type: 'kv', pairs: [], title: 'Gruppe lokal' }, { expectedVersion: 1, groupId: 'g1' }));
  const fresh = list();
  fresh.folders = fresh.folders.filter((f) => f.groupId !== 'g1');
  fresh.entries = fresh.entries.filter((e) => e.groupId !== 'g1');
  const shown = O.remember(fresh);
  assert.equal(shown.entries.find((e) => e.id === 'e-text').title, 'Lokal');
  assert.equal(shown.entries.some((e) => e.id === 'e-grp'), false);
  assert.equal(queue(env).length, 2);
  assert.equal(stored(env).hasSnapshot, true);
});

test('an entry changed offline shows the time of the change, also when a later start reads it back', async () => {
  const { fakeClock } = require('./support/data-layer');
  const madeAt = Date.UTC(2025, 5, 1, 9, 30);
  const { env, O } = setup({ clock: fakeClock(madeAt) });
  const shown = await O.enqueue(entryPut('e-text', { title: 'Lokal' }, { expectedVersion: 1 }));
  const expected = new Date(madeAt).toISOString();
  assert.equal(shown.entries.find((e) => e.id === 'e-text').updatedAt, expected);
  env.clock.advance(3600 * 1000);
  assert.equal(O.remember(list()).entries.find((e) => e.id === 'e-text').updatedAt, expected);
  // A fresh page reads the copy on a clock of its own.
  assert.equal(stored(env).data.entries.find((e) => e.id === 'e-text').updatedAt, expected);
});

test('flush sends in order, marks attempted before sending, and stops on a user switch', async () => {
  const { env, O } = setup();
  await O.enqueue(entryPut('a', { title: 'A' }));
  await O.enqueue(entryPut('b', { title: 'B' }));
  await O.enqueue(op('entry', 'delete', 'e-text', { expectedVersion: 1 }));
  const sent = [];
  const statuses = [];
  env.g.addEventListener('kesto:offline-status', (ev) => statuses.push(ev.detail.syncing));
  await O.flush(async (path, options) => {
    assert.equal(path, '/kesto/sync');
    assert.equal(options.method, 'POST');
    const body = JSON.parse(options.body);
    assert.equal('attempted' in body, false);
    assert.equal('madeAt' in body, false, 'when a change was made stays on this device');
    assert.equal(queue(env)[0].attempted, true, 'stored as attempted before it is sent');
    sent.push(`${body.action}:${body.id}`);
    return { syncVersion: 5 };
  });
  assert.deepEqual(sent, ['put:a', 'put:b', 'delete:e-text']);
  assert.deepEqual(queue(env), []);
  assert.equal(statuses[0], true);
  assert.equal(statuses.at(-1), false);

  await O.enqueue(entryPut('c', {}));
  await O.enqueue(entryPut('d', {}));
  let calls = 0;
  await O.flush(async () => {
    calls++;
    O.activate({ id: 8, username: 'bernd' });
    return { syncVersion: 1 };
  });
  assert.equal(calls, 1);
  const old = stored(env, 7);
  assert.deepEqual(old.queue.map((o) => [o.id, o.attempted]), [['c', true], ['d', false]], 'nothing stored after the switch');
  assert.equal(O.status().pending, 0, 'the new user starts empty');
});

test('flush failures', async (t) => {
  const cases = [
    { name: 'network', error: Object.assign(new TypeError('Failed to fetch'), { transport: true }), offline: true, message: 'Der Kesto-Server ist nicht erreichbar. Bitte prüfe deine Internetverbindung.' },
    { name: 'time-out', error: Object.assign(new DOMException('The operation timed out.', 'TimeoutError'), { transport: true }), offline: true, message: 'Der Kesto-Server antwortet nicht. Bitte versuche es gleich noch einmal.' },
    { name: 'sync not supported', error: Object.assign(new Error('Nicht gefunden.'), { status: 404 }), offline: false, message: 'Für Offline-Synchronisierung muss das Kesto-Backend aktualisiert werden.' },
    { name: 'conflict', error: Object.assign(new Error('Der Eintrag wurde inzwischen geändert.'), { status: 409 }), offline: false, message: 'Der Eintrag wurde inzwischen geändert.' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { env, O } = setup();
      O.cached(); // offline before
      const first = entryPut('a', {});
      await O.enqueue(first);
      await O.enqueue(entryPut('b', {}));
      await assert.rejects(O.flush(() => Promise.reject(c.error)), { message: c.error.message });
      assert.deepEqual(plain(O.status()), { offline: c.offline, pending: 2, syncing: false, message: c.message });
      assert.equal(queue(env)[0].attempted, true);
      // the next flush sends the same operation again, unchanged
      const again = [];
      await O.flush(async (p, o) => { again.push(JSON.parse(o.body)); return { syncVersion: 1 }; });
      assert.equal(again[0].operationId, first.operationId);
      assert.equal(O.status().message, '');
    });
  }
});

test('discard empties the queue and clears the message', async () => {
  const { env, O } = setup();
  await O.enqueue(entryPut('a', {}));
  await assert.rejects(O.flush(() => Promise.reject(new Error('Konflikt.'))));
  await O.discard();
  assert.deepEqual(queue(env), []);
  assert.deepEqual(plain(O.status()), { offline: false, pending: 0, syncing: false, message: '' });
});

test('stored records of older or broken versions', async (t) => {
  const cases = [
    ['a user id that is not an integer is ignored', { [BASE]: { user: { id: '7' } }, [`${BASE}:7`]: { user: { id: '7' }, data: list(), queue: [], hasSnapshot: true } }, null],
    ['a record stored under the base key is read', { [BASE]: { user: { id: 7, username: 'anna', extra: 'x' }, data: list(), queue: [], hasSnapshot: true } }, 'ok'],
    ['a snapshot flag that is not exactly true means no snapshot', { [BASE]: { user: { id: 7 } }, [`${BASE}:7`]: { user: { id: 7 }, data: list(), queue: [], hasSnapshot: 'yes' } }, null],
  ];
  for (const [name, items, expect] of cases) {
    await t.test(name, () => {
      const storage = new QuotaStorage();
      for (const [k, v] of Object.entries(items)) storage.setItem(k, JSON.stringify(v));
      const { O } = setup({ storage, activate: false });
      const restored = O.restore();
      if (expect === null) assert.equal(restored, null);
      else assert.deepEqual(plain(restored.user), { id: 7, username: 'anna' });
    });
  }
  await t.test('queued operations lacking fields that are not needed are kept', () => {
    const storage = new QuotaStorage();
    storage.setItem(BASE, JSON.stringify({ user: { id: 7 } }));
    storage.setItem(`${BASE}:7`, JSON.stringify({ user: { id: 7 }, data: list(), hasSnapshot: true, queue: [
      { kind: 'entry', action: 'delete', id: 'e-text' },
      { kind: 'entry', action: 'favorite', id: 'e-grp', operationId: 'o-2', value: { favorite: true } },
      { kind: 'folder', action: 'put', id: 'f1', operationId: 'o-3', expectedVersion: 1 },
    ] }));
    const q = setup({ storage, activate: false }).O.restore().queue;
    assert.deepEqual(plain(q.map((o) => [o.action, o.id, o.groupId, o.expectedVersion])),
      [['delete', 'e-text', null, null], ['favorite', 'e-grp', null, null], ['put', 'f1', null, 1]]);
    assert.match(q[0].operationId, /^[0-9a-f-]{36}$/, 'a change without a name gets one');
  });
  await t.test('activating another user keeps the first user\'s record and starts from the second one\'s own', async () => {
    const { env, O } = setup();
    await O.enqueue(entryPut('a', {}));
    O.activate({ id: 8, username: 'bernd' });
    assert.equal(O.status().pending, 0);
    assert.equal(O.snapshot().entries.length, 0);
    O.activate(USER);
    assert.equal(O.status().pending, 1);
    assert.equal(stored(env).queue.length, 1);
  });
});

// One damaged queued change must not cost the others: the rest is kept (and stored without it),
// and the user is told once what was dropped, at the start from the stored copy (restore) and at
// the start online (activate).
test('a queued change that cannot be read is dropped alone, and the user is told', async (t) => {
  const damaged = [
    ['not an object', 'kaputt', 'Eine gespeicherte Offline-Änderung war beschädigt und wurde verworfen. Die übrigen 2 Änderungen bleiben erhalten.'],
    ['an unknown action of a known entry', { kind: 'entry', action: 'rename', id: 'e-text' }, 'Eine gespeicherte Offline-Änderung war beschädigt und wurde verworfen (betroffen: „Notiz“). Die übrigen 2 Änderungen bleiben erhalten.'],
    ['a confidential value', { kind: 'entry', action: 'put', id: 'n-pw', value: { type: 'password', title: 'Neu' } }, 'Eine gespeicherte Offline-Änderung war beschädigt und wurde verworfen (betroffen: „Neu“). Die übrigen 2 Änderungen bleiben erhalten.'],
  ];
  for (const [name, bad, message] of damaged) {
    for (const start of ['restore', 'activate']) {
      await t.test(`${name}, at ${start}`, async () => {
        const { env, O } = setup();
        await O.enqueue(entryPut('n-1', { title: 'Eins' }));
        await O.enqueue(op('folder', 'put', 'n-2', { value: { name: 'Zwei', parentId: null } }));
        const key = `${BASE}:7`;
        const raw = JSON.parse(env.storage.getItem(key));
        raw.queue.splice(1, 0, bad);
        env.storage.setItem(key, JSON.stringify(raw));

        const next = load({ scripts: ['config', 'offline'], storage: env.storage });
        const N = next.g.KestoOffline;
        if (start === 'restore') N.restore();
        else N.activate(USER);
        assert.deepEqual(plain(N.snapshot().entries.filter((e) => e.id === 'n-1').map((e) => e.title)), ['Eins']);
        assert.equal(N.status().pending, 2);
        const told = next.events.filter((e) => e.type === 'kesto:offline-dropped');
        assert.deepEqual(told.map((e) => e.detail.message), [message]);
        assert.deepEqual(plain(queue(next).map((o) => o.id)), ['n-1', 'n-2'], 'stored without the damaged one');

        // Told once: the next start finds nothing to drop.
        const third = load({ scripts: ['config', 'offline'], storage: env.storage });
        third.g.KestoOffline.restore();
        assert.equal(third.g.KestoOffline.status().pending, 2);
        assert.equal(third.events.some((e) => e.type === 'kesto:offline-dropped'), false);
      });
    }
  }

  await t.test('a record that is no JSON at all is removed, and the user is told', () => {
    const { env } = setup();
    env.storage.setItem(`${BASE}:7`, '{"user":{"id":7},"queue":[');
    const next = load({ scripts: ['config', 'offline'], storage: env.storage });
    assert.equal(next.g.KestoOffline.restore(), null);
    assert.deepEqual(next.events.filter((e) => e.type === 'kesto:offline-dropped').map((e) => e.detail.message),
      ['Die Offline-Daten auf diesem Gerät waren nicht lesbar und wurden entfernt. Noch nicht übertragene Änderungen daraus sind verloren.']);
  });
});

// A small seeded generator, so a failure can be replayed.
function prng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

test('randomized: no confidential value ever reaches storage', async () => {
  const seed = Number(process.env.KESTO_SEED) || 20261215;
  const rnd = prng(seed);
  const pick = (a) => a[Math.floor(rnd() * a.length)];
  const flag = () => pick([true, false, undefined, 'true', 1, null]);
  let n = 0;
  const secretValue = () => `GEHEIM-${++n}-${Math.floor(rnd() * 1e9)}`;
  const entry = (i) => {
    const type = pick(['password', 'text', 'kv', 'other', undefined]);
    const e = { id: `e${i}`, type, title: `Titel ${i}`, folderId: pick([null, 'f1', 'missing']), hasSecrets: flag(), syncVersion: i };
    if (rnd() < 0.5) e.password = secretValue();
    if (type === 'password') e.password = secretValue();
    const textSecret = flag();
    e.secret = textSecret;
    const confidentialText = type === 'password' || textSecret === true || e.hasSecrets === true;
    e.text = confidentialText ? secretValue() : `offen ${i}`;
    e.pairs = Array.from({ length: Math.floor(rnd() * 4) }, (_, j) => {
      const s = flag();
      return { key: `k${j}`, value: s === true ? secretValue() : `v${j}`, secret: s };
    });
    if (e.pairs.some((p) => p.secret === true) || e.hasSecrets === true) {
      // the whole entry is confidential now: its text too
      if (type === 'text') e.text = secretValue();
    }
    if (rnd() < 0.3) e.detail = { password: secretValue() };
    return e;
  };
  const { env, O } = setup();
  for (let round = 0; round < 60; round++) {
    const data = { folders: list().folders, entries: Array.from({ length: 12 }, (_, i) => entry(round * 100 + i)), syncSupported: pick([true, false]), token: secretValue(), verifier: secretValue() };
    O.remember(data);
    for (const e of data.entries) {
      await O.enqueue(op('entry', 'put', e.id, { value: e, expectedVersion: e.syncVersion })).catch((err) => {
        assert.equal(err.message, 'Vertrauliche Inhalte können nur online gespeichert werden.');
      });
      if (O.status().pending > 150) await O.discard();
    }
  }
  const dump = env.storage.dump();
  assert.ok(dump.length > 1000);
  assert.doesNotMatch(dump, /GEHEIM-/, `seed ${seed}`);
});

// remember(list, since): the steps a flush confirmed after `since` are laid over the list by
// their versions; a list from before a change of user is not stored at all.
test('remember: confirmed steps over a list asked for before them', async (t) => {
  const listWith = (edit) => { const l = list(); edit(l); return l; };
  const cases = [
    ['a list from before the steps shows them with the confirmed versions', (l) => l,
      { made: ['Neu', 11], edited: ['Lokal', 12], deleted: false, folder: ['Ordner neu', 14] }],
    ['a list that shows them already is unchanged by them', (l) => {
      l.entries.push({ id: 'n1', type: 'text', title: 'Neu', folderId: null, text: 'n', secret: false, syncVersion: 11 });
      Object.assign(l.entries.find((e) => e.id === 'e-text'), { title: 'Lokal', syncVersion: 12 });
      l.entries = l.entries.filter((e) => e.id !== 'e-nov');
    }, { made: ['Neu', 11], edited: ['Lokal', 12], deleted: false, folder: ['Ordner neu', 14] }],
    ['a record changed since on another way stays as the server sent it', (l) => {
      Object.assign(l.entries.find((e) => e.id === 'e-text'), { title: 'Anderswo', syncVersion: 20 });
    }, { made: ['Neu', 11], edited: ['Anderswo', 20], deleted: false, folder: ['Ordner neu', 14] }],
  ];
  for (const [name, edit, want] of cases) {
    await t.test(name, async () => {
      const { env, O } = setup();
      await O.enqueue(entryPut('n1', { title: 'Neu' }));
      await O.enqueue(entryPut('e-text', { title: 'Lokal' }, { expectedVersion: 1 }));
      await O.enqueue(op('entry', 'delete', 'e-nov'));
      await O.enqueue(op('folder', 'put', 'f1', { expectedVersion: 1, value: { name: 'Ordner neu', parentId: null } }));
      const since = O.generation();
      let version = 10;
      await O.flush(async () => ({ syncVersion: ++version }));
      const shown = O.remember(listWith(edit), since);
      for (const data of [shown, stored(env).data]) {
        const byId = (id) => data.entries.find((e) => e.id === id);
        assert.deepEqual([byId('n1')?.title, byId('n1')?.syncVersion], want.made);
        assert.deepEqual([byId('e-text').title, byId('e-text').syncVersion], want.edited);
        assert.equal(Boolean(byId('e-nov')), want.deleted);
        const folder = data.folders.find((f) => f.id === 'f1');
        assert.deepEqual([folder.name, folder.syncVersion], want.folder);
      }
      // A list asked for after the flush is taken as it is.
      const after = O.remember(list(), O.generation());
      assert.equal(after.entries.some((e) => e.id === 'n1'), false);
    });
  }
  await t.test('a list asked for before a change of user is not stored', async () => {
    const { env, O } = setup();
    const since = O.generation();
    O.activate({ id: 8, username: 'bernd' });
    O.remember(list({ entries: [] }));
    await O.enqueue(entryPut('b1', { title: 'Bernds' }));
    await O.flush(async () => ({ syncVersion: 3 }));
    const shown = O.remember(list(), since);
    assert.deepEqual(shown.entries.map((e) => e.id), ['b1']);
    assert.deepEqual(stored(env, 8).data.entries.map((e) => e.id), ['b1']);
  });
});

// The copy lies in parts: the user's record (queue, confirmed steps) and the list in chunks
// named by a list head. A write broken off at any key leaves a copy that reads whole.
test('storage layout: what a change writes, and a write broken off at each key', async (t) => {
  const many = () => {
    const l = list();
    for (let i = 0; i < 2000; i++) l.entries.push({ id: `m${i}`, type: 'text', title: `Eintrag ${i}`, folderId: null, text: `t${i}`, secret: false, syncVersion: 1 });
    return l;
  };
  await t.test('a fresh list rewrites only its changed chunk; a queued change only the record', async () => {
    const { env, O } = setup({ data: many() });
    const changed = many();
    changed.entries.find((e) => e.id === 'm1500').title = 'Neu vom Server';
    env.storage.writes.length = 0;
    O.remember(changed);
    const chunkWrites = env.storage.writes.filter(([k]) => k.startsWith(`${BASE}:7:list:`));
    assert.equal(chunkWrites.length, 1, 'one chunk');
    assert.match(chunkWrites[0][1], /Neu vom Server/);
    env.storage.writes.length = 0;
    await O.enqueue(entryPut('m3', { title: 'Lokal' }, { expectedVersion: 1 }));
    assert.deepEqual(env.storage.writes.map(([k]) => k).filter((k) => k.startsWith(`${BASE}:7`)), [`${BASE}:7`]);
    const back = stored(env).data.entries;
    assert.equal(back.find((e) => e.id === 'm1500').title, 'Neu vom Server');
    assert.equal(back.find((e) => e.id === 'm3').title, 'Lokal');
    assert.equal(back.length, many().entries.length);
    assert.equal(env.storage.length, 2 + 1 + new Set(JSON.parse(env.storage.getItem(`${BASE}:7:list`)).entries).size + 1,
      'pointer, record, head, its chunks and nothing else');
  });
  await t.test('a list write broken off before its head leaves the previous list and no stray chunk', async () => {
    const { env, O } = setup({ data: many() });
    await O.enqueue(entryPut('m3', { title: 'Lokal' }, { expectedVersion: 1 }));
    const before = env.storage.dump();
    const changed = many();
    changed.entries.pop();
    changed.entries.find((e) => e.id === 'm10').title = 'Anders';
    const setItem = env.storage.setItem.bind(env.storage);
    env.storage.setItem = (k, v) => {
      if (k === `${BASE}:7:list`) throw new Error('killed');
      setItem(k, v);
    };
    assert.throws(() => O.remember(changed), { message: 'Der Offline-Speicher dieses Geräts kann nicht beschrieben werden.' });
    env.storage.setItem = setItem;
    assert.equal(env.storage.dump(), before);
    // The chunks written before the break are found and removed by the next start as well.
    setItem(`${BASE}:7:list:99`, '[]');
    const back = stored(env);
    assert.equal(back.data.entries.length, many().entries.length);
    assert.equal(back.data.entries.find((e) => e.id === 'm3').title, 'Lokal');
    assert.equal(back.queue.length, 1);
  });
  await t.test('a record of the first layout is read, laid out anew by the first write, and nothing queued is lost', async () => {
    const created = entryPut('neu', { title: 'Offline neu' });
    const edited = entryPut('e-text', { title: 'Lokal' }, { expectedVersion: 1 });
    const shown = list();
    shown.entries.push({ id: 'neu', type: 'text', title: 'Offline neu', text: 'x', secret: false, hasSecrets: false });
    shown.entries.find((e) => e.id === 'e-text').title = 'Lokal';
    const old = { [BASE]: JSON.stringify({ user: USER }), [`${BASE}:7`]: JSON.stringify({ user: USER, data: shown, queue: [created, edited], hasSnapshot: true }) };
    const fresh = () => {
      const storage = new QuotaStorage();
      for (const [k, v] of Object.entries(old)) storage.setItem(k, v);
      return storage;
    };
    // Broken off before the record was written: the old record stands, and the next start
    // reads it as before.
    const storage = fresh();
    const setItem = storage.setItem.bind(storage);
    storage.setItem = (k, v) => {
      if (k === `${BASE}:7`) throw new Error('killed');
      setItem(k, v);
    };
    const broken = setup({ storage, activate: false }).O;
    broken.activate(USER);
    assert.throws(() => broken.remember(list()));
    storage.setItem = setItem;
    assert.equal(storage.getItem(`${BASE}:7`), old[`${BASE}:7`]);
    // The first write lays it out anew: a fresh list, or the next change.
    for (const [storageNow, firstWrite] of [[storage, 'remember'], [fresh(), 'enqueue']]) {
      const { env, O } = setup({ storage: storageNow, activate: false });
      assert.deepEqual(plain(O.restore().queue.map((o) => o.operationId)), [created.operationId, edited.operationId]);
      O.activate(USER);
      if (firstWrite === 'remember') {
        O.remember(list());
        const back = stored(env);
        assert.equal(back.layout, 2);
        assert.deepEqual(back.queue.map((o) => o.operationId), [created.operationId, edited.operationId]);
        assert.deepEqual(back.data.entries.map((e) => [e.id, e.title]), plain(O.snapshot().entries.map((e) => [e.id, e.title])));
        assert.equal(back.data.entries.find((e) => e.id === 'e-text').title, 'Lokal');
        assert.ok(back.data.entries.some((e) => e.id === 'neu'));
      }
      // Deleting the record created offline and never sent: it is gone, also after a new start.
      await O.enqueue(op('entry', 'delete', 'neu'));
      const back = stored(env);
      assert.equal(back.layout, 2);
      assert.deepEqual(back.queue.map((o) => o.operationId), [edited.operationId]);
      assert.equal(back.data.entries.some((e) => e.id === 'neu'), false);
      assert.equal(back.data.entries.find((e) => e.id === 'e-text').title, 'Lokal');
      assert.equal(back.data.entries.length, list().entries.length);
    }
  });
});
