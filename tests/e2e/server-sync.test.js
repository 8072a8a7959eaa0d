'use strict';
// The sync endpoint of the reference server: versions as preconditions, German conflicts, one
// application per operationId, and the 404 "Nicht gefunden." of a server without sync support.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startTestServer } = require('./server-support');

let server;
let s;
before(async () => {
  server = await startTestServer();
  s = await server.session();
});
after(async () => { await server?.stop(); });

const sync = (op) => server.api('/kesto/sync', { method: 'POST', token: s.token, csrf: s.csrf, body: op });
const op = (fields) => ({ operationId: crypto.randomUUID(), groupId: null, expectedVersion: null, ...fields });
const listed = async (id) => (await server.api('/kesto', { token: s.token })).json.entries.find((e) => e.id === id);

test('a change made offline applies against its version and answers the new one', async () => {
  const id = crypto.randomUUID();
  const created = await sync(op({ id, kind: 'entry', action: 'put',
    value: { id, type: 'text', title: 'Offline', folderId: 'privat', text: 'eins', secret: false } }));
  assert.equal(created.status, 200);
  const v1 = created.json.syncVersion;
  assert.equal((await listed(id)).syncVersion, v1);
  const changed = await sync(op({ id, kind: 'entry', action: 'put', expectedVersion: v1, value: { id, type: 'text', title: 'Offline 2' } }));
  assert.ok(changed.json.syncVersion !== v1);
  assert.deepEqual((({ title, folderId, text }) => ({ title, folderId, text }))(await listed(id)),
    { title: 'Offline 2', folderId: 'privat', text: 'eins' });
  const fav = await sync(op({ id, kind: 'entry', action: 'favorite', expectedVersion: changed.json.syncVersion, value: { favorite: true } }));
  assert.equal(fav.json.syncVersion, changed.json.syncVersion);
  assert.equal((await listed(id)).favorite, true);
});

test('a folder deleted offline, then an entry that was inside it changed: both apply, the entry one level up', async () => {
  const folder = crypto.randomUUID();
  const entry = crypto.randomUUID();
  await sync(op({ id: folder, kind: 'folder', action: 'put', value: { id: folder, name: 'Weg damit', parentId: 'privat' } }));
  const made = await sync(op({ id: entry, kind: 'entry', action: 'put',
    value: { id: entry, type: 'text', title: 'Drin', folderId: folder, text: 'x', secret: false } }));
  const folderVersion = (await server.api('/kesto', { token: s.token })).json.folders.find((f) => f.id === folder).syncVersion;
  // Offline, the client moved the entry up itself and kept the version it knew.
  assert.equal((await sync(op({ id: folder, kind: 'folder', action: 'delete', expectedVersion: folderVersion }))).status, 200);
  const edit = await sync(op({ id: entry, kind: 'entry', action: 'put', expectedVersion: made.json.syncVersion,
    value: { id: entry, type: 'text', title: 'Danach geändert', folderId: 'privat', text: 'x', secret: false } }));
  assert.equal(edit.status, 200, edit.text);
  assert.deepEqual((({ title, folderId }) => ({ title, folderId }))(await listed(entry)), { title: 'Danach geändert', folderId: 'privat' });
});

test('a stale or missing version is a conflict with a German message, and changes nothing', async (t) => {
  const current = await listed('einkauf');
  const cases = [
    ['older version', op({ id: 'einkauf', kind: 'entry', action: 'put', expectedVersion: current.syncVersion - 1, value: { title: 'alt' } })],
    ['new record over an existing one', op({ id: 'einkauf', kind: 'entry', action: 'put', value: { type: 'text', title: 'neu' } })],
    // A favourite leaves the version alone, but it was set on the entry as the client knew it;
    // answering it with the current version would carry a change the client never saw into its
    // next queued change.
    ['favourite against an older version', op({ id: 'einkauf', kind: 'entry', action: 'favorite', expectedVersion: current.syncVersion - 1, value: { favorite: !current.favorite } })],
    ['delete against an older version', op({ id: 'einkauf', kind: 'entry', action: 'delete', expectedVersion: current.syncVersion + 5 })],
    ['change of a deleted record', op({ id: crypto.randomUUID(), kind: 'folder', action: 'put', expectedVersion: 3, value: { name: 'weg' } })],
    ['group record sent as own', op({ id: 'streaming', kind: 'entry', action: 'put', expectedVersion: 1, value: { title: 'x' } })],
  ];
  for (const [name, operation] of cases) {
    await t.test(name, async () => {
      const res = await sync(operation);
      assert.equal(res.status, 409);
      assert.match(res.json.message, /Konflikt|Verschieben/);
    });
  }
  assert.deepEqual(await listed('einkauf'), current);
});

test('the same operationId is applied once and answered alike', async () => {
  const folder = (await server.api('/kesto', { token: s.token })).json.folders.find((f) => f.id === 'reisen');
  const operation = op({ id: 'reisen', kind: 'folder', action: 'put', expectedVersion: folder.syncVersion,
    value: { id: 'reisen', name: 'Urlaub', parentId: null } });
  const first = await sync(operation);
  const second = await sync(operation);
  assert.equal(first.status, 200);
  assert.deepEqual(second.json, first.json);
  const state = await server.state();
  assert.equal(state.folders.find((f) => f.id === 'reisen').version, folder.syncVersion + 1);
  assert.equal(state.syncOperations.filter((o) => o.operationId === operation.operationId).length, 1);
});

test('invalid operations are refused with a 400', async (t) => {
  const cases = [
    ['unknown kind', op({ id: 'x', kind: 'note', action: 'put', value: {} })],
    ['unknown action', op({ id: 'x', kind: 'entry', action: 'merge', value: {} })],
    ['favourite of a folder', op({ id: 'privat', kind: 'folder', action: 'favorite', value: { favorite: true } })],
    ['no operationId', { id: 'x', kind: 'entry', action: 'delete' }],
    ['odd id', op({ id: '../x', kind: 'entry', action: 'delete' })],
  ];
  for (const [name, operation] of cases) {
    await t.test(name, async () => {
      const res = await sync(operation);
      assert.equal(res.status, 400);
      assert.equal(typeof res.json.message, 'string');
    });
  }
});

test('switched off, the sync endpoint answers 404 "Nicht gefunden." and the list says so', async () => {
  const id = crypto.randomUUID();
  await server.faults({ syncEndpoint: false });
  const res = await sync(op({ id, kind: 'folder', action: 'put', value: { name: 'n' } }));
  assert.deepEqual([res.status, res.json.message], [404, 'Nicht gefunden.']);
  await server.faults({ syncSupported: false, syncEndpoint: false });
  assert.equal((await server.api('/kesto', { token: s.token })).json.syncSupported, false);
  await server.faults({});
  assert.equal((await server.api('/kesto', { token: s.token })).json.syncSupported, true);
  assert.equal((await server.state()).folders.some((f) => f.id === id), false);
});
