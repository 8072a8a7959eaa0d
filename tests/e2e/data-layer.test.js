'use strict';
// The data layer in real Chromium against the reference server over HTTPS: PKCE sign-in through
// the server's sign-in site, the list, changes on both roads, a change queued while the server
// drops every connection and replayed once it is back, and a scan of the page's storage.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./support');

let env;
let token;
let verifier;
const exchanges = [];

// Runs an async function in the page; a rejection comes back as { error: message }.
function inPage(fn, arg) {
  return env.page.evaluate(async ([source, a]) => {
    try {
      // eslint-disable-next-line no-new-func
      return { value: await new Function('arg', `return (${source})(arg);`)(a) };
    } catch (err) {
      return { error: String(err && err.message), transport: Boolean(err && err.transport) };
    }
  }, [fn.toString(), arg]);
}

async function call(fn, arg) {
  const r = await inPage(fn, arg);
  if ('error' in r) throw new Error(`page: ${r.error}`);
  return r.value;
}

async function api(path, { method = 'GET', body } = {}) {
  const headers = { Authorization: `Bearer ${token}` };
  if (method !== 'GET') {
    const csrf = await env.server.request('/csrf', { headers });
    headers['csrf-token'] = csrf.json.csrfToken;
    headers['Content-Type'] = 'application/json';
  }
  return env.server.request(path, { method, headers, body: body === undefined ? null : JSON.stringify(body) });
}

before(async () => {
  env = await h.startEnvironment();
  env.page.on('request', (req) => {
    if (req.url().endsWith('/auth/native/exchange') && req.method() === 'POST') exchanges.push(JSON.parse(req.postData()));
  });
  await env.page.goto(env.docs.url('/__harness/data-layer.html'));
  await env.page.waitForFunction(() => typeof window.KestoStore === 'object');
});

after(async () => {
  if (env) await env.stop();
});

test('PKCE sign-in through the sign-in site, with the callback delivered through the bridge', async () => {
  await env.page.evaluate(() => {
    window.__login = window.KestoAuth.login().then(() => 'ok', (e) => e.message);
  });
  const callback = await h.signInThroughPage(env);
  assert.match(callback, /^kesto:\/\/auth\/callback\?/);
  assert.equal(await env.page.evaluate(() => window.__login), 'ok');
  token = env.fake.session;
  assert.equal(typeof token, 'string');
  assert.ok(token.length > 20);
  assert.equal(await env.page.evaluate(() => window.KestoAuth.token()), token);
  assert.equal(exchanges.length, 1);
  verifier = exchanges[0].verifier;
  assert.match(verifier, /^[A-Za-z0-9_-]{43}$/);
  const user = await call(() => window.KestoStore.user());
  assert.equal(user.username, 'demo');
});

test('the list loads without confidential values', async () => {
  const list = await call(() => window.KestoStore.load());
  assert.ok(list.folders.length > 3);
  assert.ok(list.entries.length > 5);
  assert.equal(list.syncSupported, true);
  for (const e of list.entries) {
    assert.equal(e.password, undefined, e.id);
    if (e.secret || e.hasSecrets) assert.equal(e.text, undefined, e.id);
    for (const p of e.pairs || []) if (p.secret) assert.equal(p.value, undefined, e.id);
  }
});

test('create, change and delete reach the server (queued road and direct road)', async () => {
  const created = await call(() => window.KestoStore.saveEntry({ type: 'text', title: 'E2E Notiz', text: 'hallo', folderId: null }));
  const entry = created.entries.find((e) => e.title === 'E2E Notiz');
  assert.ok(entry);
  let server = (await api('/kesto')).json;
  assert.equal(server.entries.find((e) => e.id === entry.id).text, 'hallo');

  await call((id) => window.KestoStore.saveEntry({ id, type: 'text', title: 'E2E geändert', text: 'hallo 2', folderId: null }), entry.id);
  server = (await api('/kesto')).json;
  assert.equal(server.entries.find((e) => e.id === entry.id).title, 'E2E geändert');

  // A password entry is confidential: never queued, sent directly.
  const withPw = await call(() => window.KestoStore.saveEntry({ type: 'password', title: 'E2E Konto', username: 'u', password: 'E2E-Geheimnis-1', folderId: null }));
  const pw = withPw.entries.find((e) => e.title === 'E2E Konto');
  assert.equal(pw.password, undefined);
  // The demo asks for the account password before confidential values are shown.
  await call((password) => window.KestoStore.unlock(password), env.server.demoPassword);
  const detail = await call((id) => window.KestoStore.getEntry(id), pw.id);
  assert.equal(detail.password, 'E2E-Geheimnis-1');

  await call((id) => window.KestoStore.deleteEntry(id), entry.id);
  await call((id) => window.KestoStore.deleteEntry(id), pw.id);
  server = (await api('/kesto')).json;
  assert.equal(server.entries.some((e) => e.id === entry.id || e.id === pw.id), false);
  assert.equal((await call(() => window.KestoStore.offlineStatus())).pending, 0);
});

test('a change made while the server drops every connection is queued and replayed once it is back', async () => {
  const list = await call(() => window.KestoStore.load());
  const target = list.entries.find((e) => e.type === 'text' && !e.hasSecrets && !e.sharedBy && !e.groupId);
  assert.ok(target, 'a plain text entry of the demo');
  await env.server.faults({ dropCount: -1, pathPrefix: '/kesto' });
  try {
    const offlineList = await call((e) => window.KestoStore.saveEntry({ ...e, title: 'Offline geändert' }), target);
    assert.equal(offlineList.entries.find((e) => e.id === target.id).title, 'Offline geändert');
    const status = await call(() => window.KestoStore.offlineStatus());
    assert.equal(status.pending, 1);
    assert.equal(status.offline, true);
  } finally {
    await env.server.faults({});
  }
  assert.notEqual((await api('/kesto')).json.entries.find((e) => e.id === target.id).title, 'Offline geändert');

  // Still there after a reload of the page (read back from storage), then replayed by load().
  await env.page.reload();
  await env.page.waitForFunction(() => typeof window.KestoStore === 'object');
  await call(() => window.KestoStore.user());
  const replayed = await call(() => window.KestoStore.load());
  assert.equal(replayed.entries.find((e) => e.id === target.id).title, 'Offline geändert');
  assert.equal((await call(() => window.KestoStore.offlineStatus())).pending, 0);
  assert.equal((await api('/kesto')).json.entries.find((e) => e.id === target.id).title, 'Offline geändert');
});

test('the page storage holds no token, verifier, password or confidential value', async () => {
  // Every confidential value of the account, read from the server directly.
  const secrets = [token, verifier, env.server.demoPassword, 'E2E-Geheimnis-1'];
  const settings = await api('/kesto/settings');
  if (settings.json && settings.json.requirePasswordForSecrets) {
    await api('/kesto/unlock', { method: 'POST', body: { password: env.server.demoPassword } });
  }
  const list = (await api('/kesto')).json;
  for (const e of list.entries.filter((x) => x.hasSecrets || x.type === 'password' || x.secret)) {
    const q = e.groupId ? `?groupId=${encodeURIComponent(e.groupId)}` : '';
    const d = (await api(`/kesto/entries/${encodeURIComponent(e.id)}${q}`)).json;
    assert.ok(d && d.entry, `detail of ${e.id}`);
    if (d.entry.password) secrets.push(d.entry.password);
    if (d.entry.secret && d.entry.text) secrets.push(d.entry.text);
    for (const p of d.entry.pairs || []) if (p.secret && p.value) secrets.push(p.value);
  }
  assert.ok(secrets.length > 6, 'the demo has confidential values to look for');

  const dump = await env.page.evaluate(() => {
    const out = [];
    for (const s of [window.localStorage, window.sessionStorage]) {
      for (let i = 0; i < s.length; i++) out.push(`${s.key(i)}=${s.getItem(s.key(i))}`);
    }
    out.push(document.cookie);
    return out.join('\n');
  });
  assert.match(dump, /kesto:offline:v1:/, 'the offline copy is there to be scanned');
  for (const s of secrets) {
    assert.equal(typeof s, 'string');
    // A short value (a PIN, a CVC) may occur inside an id or a number by chance: look for it as
    // a whole JSON string there.
    const needle = s.length >= 8 ? s : JSON.stringify(s);
    assert.equal(dump.includes(needle), false, `a confidential value (${s.length} chars) is in storage`);
  }
});
