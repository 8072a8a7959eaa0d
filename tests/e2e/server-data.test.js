'use strict';
// The data operations of the reference server over real HTTPS: the list without confidential
// values, the detail behind 423 and unlock, the password-confirmed security setting, groups and
// shares, folder deletion, and a table of bad input.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startTestServer } = require('./server-support');

let server;
before(async () => { server = await startTestServer(); });
after(async () => { await server?.stop(); });

async function signedIn() {
  const s = await server.session();
  const call = (path, opts = {}) => server.api(path, { token: s.token, csrf: s.csrf, ...opts });
  return { ...s, call, list: async () => (await call('/kesto')).json };
}

test('the list shows own, group and shared records but never a confidential value', async () => {
  const { list } = await signedIn();
  const data = await list();
  assert.equal(data.syncSupported, true);
  assert.deepEqual(data.security, { requirePasswordForSecrets: true });
  const roots = data.folders.filter((f) => f.groupRoot);
  assert.ok(roots.length >= 2);
  for (const r of roots) assert.equal(r.id, `group:${r.groupId}`);
  const byId = Object.fromEntries(data.entries.map((e) => [e.id, e]));
  assert.equal(byId.streaming.folderId, 'group:familie');
  assert.equal(byId.streaming.sharedBy, 'Familie');
  assert.equal(byId.streaming.permission, 'write');
  assert.deepEqual([byId['wlan-lena'].permission, byId['kamera-lena'].permission], ['write', 'read']);
  assert.equal(byId['kamera-lena'].sharedBy, 'Lena Berger');
  assert.equal(byId['kamera-lena'].groupId, undefined);
  const text = JSON.stringify(data);
  for (const e of data.entries) {
    assert.equal(e.password, undefined, e.id);
    if (e.type === 'text' && e.secret) assert.equal(e.text, undefined, e.id);
    for (const p of e.pairs || []) if (p.secret) assert.equal(p.value, undefined, `${e.id} ${p.key}`);
  }
  assert.equal(byId.kreditkarte.hasSecrets, true);
  assert.doesNotMatch(text, /4111 1111/);
  // Another user sees nothing of demo's own records.
  await server.control('/test-control/fixtures', { body: { users: [{ username: 'fremd', password: 'fremd-passwort' }] } });
  const other = await server.session('fremd');
  const theirs = await server.api('/kesto', { token: other.token });
  assert.deepEqual([theirs.json.folders, theirs.json.entries], [[], []]);
  assert.equal((await server.api('/kesto/entries/einkauf', { token: other.token })).status, 404);
});

test('confidential details need an unlock of 15 minutes; lock ends it at once', async () => {
  const { call } = await signedIn();
  const locked = await call('/kesto/entries/mail');
  assert.equal(locked.status, 423);
  assert.equal(typeof locked.json.message, 'string');
  // A non-confidential entry needs no unlock.
  assert.equal((await call('/kesto/entries/einkauf')).json.entry.text, 'Milch, Brot, Äpfel');

  const wrong = await call('/kesto/unlock', { method: 'POST', body: { password: 'falsch-falsch' } });
  assert.deepEqual([wrong.status, wrong.json.code], [403, 'KESTO_BAD_PASSWORD']);
  assert.equal((await call('/kesto/unlock', { method: 'POST', body: {} })).status, 400);
  assert.equal((await call('/kesto/unlock', { method: 'POST', body: { password: server.demoPassword } })).status, 200);

  const detail = await call('/kesto/entries/kreditkarte');
  assert.equal(detail.status, 200);
  assert.equal(detail.json.entry.pairs.find((p) => p.key === 'Nummer').value, '4111 1111 1111 1111');
  assert.equal(typeof (await call('/kesto/entries/streaming?groupId=familie')).json.entry.password, 'string');
  assert.equal((await call('/kesto/entries/streaming?groupId=team')).status, 404);

  await server.control('/test-control/clock', { body: { advanceSeconds: 14 * 60 } });
  assert.equal((await call('/kesto/entries/mail')).status, 200);
  await server.control('/test-control/clock', { body: { advanceSeconds: 2 * 60 } });
  assert.equal((await call('/kesto/entries/mail')).status, 423);

  await call('/kesto/unlock', { method: 'POST', body: { password: server.demoPassword } });
  assert.equal((await call('/kesto/lock', { method: 'POST' })).status, 204);
  assert.equal((await call('/kesto/entries/mail')).status, 423);
});

test('the security setting changes only with the account password', async () => {
  const { call } = await signedIn();
  const put = (body) => call('/kesto/settings', { method: 'PUT', body });
  assert.equal((await put({ requirePasswordForSecrets: false })).status, 400);
  assert.deepEqual((await put({ requirePasswordForSecrets: false, password: 'falsch-falsch' })).json.code, 'KESTO_BAD_PASSWORD');
  assert.equal((await put({ requirePasswordForSecrets: 'nein', password: server.demoPassword })).status, 400);
  assert.equal((await call('/kesto/settings')).json.requirePasswordForSecrets, true);
  assert.equal((await put({ requirePasswordForSecrets: false, password: server.demoPassword })).status, 200);
  assert.equal((await call('/kesto/entries/mail')).status, 200);
  assert.equal((await call('/kesto')).json.security.requirePasswordForSecrets, false);
  await put({ requirePasswordForSecrets: true, password: server.demoPassword });
});

test('shares and groups keep their rules', async (t) => {
  const { call, list } = await signedIn();
  const cases = [
    ['read-only share cannot change', () => call('/kesto/entries/kamera-lena', { method: 'PUT', body: { title: 'x' } }), 409, /schreibgeschützt/],
    ['read-only share cannot be deleted', () => call('/kesto/entries/kamera-lena', { method: 'DELETE' }), 409, /schreibgeschützt/],
    ['group entries have no favourite', () => call('/kesto/entries/streaming/favorite?groupId=familie', { method: 'PUT', body: { favorite: true } }), 400, /Favoriten/],
    ['group roots are managed elsewhere', () => call('/kesto/folders/group:familie', { method: 'DELETE' }), 400, /Gruppenverwaltung/],
    ['no moving into a group', () => call('/kesto/entries/einkauf', { method: 'PUT', body: { folderId: 'haushalt' } }), 400, /Verschieben/],
    ['no group that is not mine', () => call('/kesto/folders?groupId=fremd', { method: 'POST', body: { name: 'x' } }), 404, /Gruppe/],
  ];
  for (const [name, run, status, message] of cases) {
    await t.test(name, async () => {
      const res = await run();
      assert.equal(res.status, status);
      assert.match(res.json.message, message);
    });
  }
  // Writable share: changes reach the owner's record; a delete only drops it from this user's view.
  assert.equal((await call('/kesto/entries/wlan-lena', { method: 'PUT', body: { title: 'WLAN Lena' } })).status, 200);
  assert.equal((await call('/kesto/entries/wlan-lena', { method: 'DELETE' })).status, 204);
  assert.equal((await list()).entries.some((e) => e.id === 'wlan-lena'), false);
  const state = await server.state();
  assert.equal(state.entries.find((e) => e.id === 'wlan-lena').title, 'WLAN Lena');
  // A group member creates a group entry at the group's top level; the group appearance changes.
  const made = await call('/kesto/entries?groupId=team', { method: 'POST', body: { type: 'text', title: 'Notiz', folderId: null, text: 'a' } });
  assert.equal(made.status, 201);
  const app = await call('/kesto/groups/team/appearance', { method: 'PUT', body: { icon: 'star.svg', iconBackground: '#FFFFFF' } });
  assert.equal(app.status, 200);
  const data = await list();
  assert.equal(data.entries.find((e) => e.id === made.json.entry.id).folderId, 'group:team');
  assert.deepEqual((({ icon, iconBackground }) => ({ icon, iconBackground }))(data.folders.find((f) => f.id === 'group:team')),
    { icon: 'star.svg', iconBackground: '#ffffff' });
});

test('creating, changing and deleting records; a deleted folder hands its contents up', async () => {
  const { call, list } = await signedIn();
  const top = (await call('/kesto/folders', { method: 'POST', body: { name: 'Oben', parentId: null, icon: null, iconBackground: '#303034' } })).json.folder;
  const inner = (await call('/kesto/folders', { method: 'POST', body: { name: 'Innen', parentId: top.id } })).json.folder;
  const entry = (await call('/kesto/entries', { method: 'POST', body: { type: 'kv', title: 'Paare', folderId: inner.id,
    favorite: true, pairs: [{ key: 'PIN', value: '1234', secret: true }, { key: 'Ort', value: 'Keller', secret: false }] } })).json.entry;
  assert.deepEqual(entry.pairs, [{ key: 'PIN', secret: true }, { key: 'Ort', value: 'Keller', secret: false }]);
  assert.equal(entry.favorite, true);
  // Moving a folder into its own child is refused.
  assert.equal((await call(`/kesto/folders/${top.id}`, { method: 'PUT', body: { id: top.id, name: 'Oben', parentId: inner.id } })).status, 400);
  // A pair sent without its value (as the list shows it) keeps the stored value.
  const changed = await call(`/kesto/entries/${entry.id}`, { method: 'PUT', body: { id: entry.id, type: 'kv', title: 'Paare 2',
    folderId: inner.id, pairs: [{ key: 'PIN', secret: true }] } });
  assert.equal(changed.json.entry.syncVersion, entry.syncVersion + 1);
  assert.equal((await call(`/kesto/folders/${inner.id}`, { method: 'DELETE' })).status, 204);
  const data = await list();
  assert.equal(data.entries.find((e) => e.id === entry.id).folderId, top.id);
  await call('/kesto/settings', { method: 'PUT', body: { requirePasswordForSecrets: false, password: server.demoPassword } });
  const detail = await call(`/kesto/entries/${entry.id}`);
  await call('/kesto/settings', { method: 'PUT', body: { requirePasswordForSecrets: true, password: server.demoPassword } });
  assert.deepEqual(detail.json.entry.pairs, [{ key: 'PIN', value: '1234', secret: true }]);
});

test('bad input gets a 4xx with a German message, and SQL-looking text is only text', async (t) => {
  const { call } = await signedIn();
  // Nested 150,000 levels deep (300 KB, under the body limit): copying it would take the
  // handler's stack down.
  const deep = '['.repeat(150000) + ']'.repeat(150000);
  const cases = [
    ['nested too deeply', 'POST', '/kesto/entries', `{"type":"kv","title":"x","pairs":${deep}}`, 400],
    ['nested too deeply, offline change', 'POST', '/kesto/sync',
      `{"operationId":"d1","id":"x","kind":"entry","action":"put","groupId":null,"expectedVersion":null,"value":${deep}}`, 400],
    ['malformed JSON', 'POST', '/kesto/entries', '{"type": "text", ', 400],
    ['array instead of object', 'POST', '/kesto/entries', [], 400],
    ['wrong type of title', 'POST', '/kesto/entries', { type: 'text', title: 42 }, 400],
    ['unknown entry type', 'POST', '/kesto/entries', { type: 'note', title: 'x' }, 400],
    ['empty title', 'POST', '/kesto/entries', { type: 'text', title: '   ' }, 400],
    ['pairs not a list', 'POST', '/kesto/entries', { type: 'kv', title: 'x', pairs: 'a=b' }, 400],
    ['colour not hex', 'POST', '/kesto/folders', { name: 'x', iconBackground: 'red' }, 400],
    ['icon path escaping', 'POST', '/kesto/folders', { name: 'x', icon: '../secret.svg' }, 400],
    ['missing target folder', 'POST', '/kesto/entries', { type: 'text', title: 'x', folderId: 'nope' }, 400],
    ['odd id in path', 'PUT', `/kesto/entries/${encodeURIComponent("x' OR '1'='1")}`, { title: 'x' }, 400],
    ['odd group id', 'GET', '/kesto/entries/mail?groupId=a%20b', undefined, 400],
    ['id in body differs', 'PUT', '/kesto/entries/einkauf', { id: 'mail', title: 'x' }, 400],
    ['unknown entry', 'DELETE', '/kesto/entries/unknown-id', undefined, 404],
    ['huge body', 'POST', '/kesto/entries', { type: 'text', title: 'x', text: 'a'.repeat(600 * 1024) }, 413],
    ['too long text', 'POST', '/kesto/entries', { type: 'text', title: 'x', text: 'a'.repeat(50001) }, 400],
  ];
  for (const [name, method, path, body, status] of cases) {
    await t.test(name, async () => {
      const res = await call(path, { method, body });
      assert.equal(res.status, status);
      assert.match(res.json?.message ?? '', /[a-zäöüß]{3,}/i, `German message for ${name}: ${res.text}`);
    });
  }
  const title = "x'); DROP TABLE entries; --";
  const made = await call('/kesto/entries', { method: 'POST', body: { type: 'text', title, text: 'Robert' } });
  assert.equal(made.status, 201);
  const again = (await call('/kesto')).json.entries.find((e) => e.id === made.json.entry.id);
  assert.equal(again.title, title);
});

test('icons: the set with its SHA-256 version, each file as SVG, nothing outside the folder', async () => {
  const list = await server.api('/icons');
  assert.equal(list.status, 200);
  assert.match(list.json.version, /^[0-9a-f]{64}$/);
  assert.ok(list.json.files.includes('star.svg'));
  const svg = await server.api(`/icons/media/star.svg?v=${list.json.version}`);
  assert.equal(svg.status, 200);
  assert.match(svg.headers['content-type'], /^image\/svg\+xml/);
  assert.match(svg.text, /<svg/);
  for (const p of ['/icons/media/..%2F..%2Fserver%2FCMakeLists.txt', '/icons/media/%2e%2e/README.md', '/icons/media/nope.svg']) {
    assert.equal((await server.api(p)).status, 404, p);
  }
});
