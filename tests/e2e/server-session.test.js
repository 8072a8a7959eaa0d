'use strict';
// Sessions against the real reference server: the signed-out answer, CSRF, logout, token
// renewal through X-Kesto-Session, CORS for the allowed document origins only, and the guard
// of the test-control interface.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { startTestServer } = require('./server-support');
const { serverBinary } = require('./support/paths');

const ALLOWED = 'http://127.0.0.1:9';
let server;
before(async () => { server = await startTestServer({ allowOrigins: [ALLOWED] }); });
after(async () => { await server?.stop(); });

test('/me without a token is signed out; with an unknown token the session has ended', async () => {
  assert.deepEqual((await server.api('/me')).json, { loggedIn: false, user: null });
  const res = await server.api('/me', { token: 'not-a-session' });
  assert.equal(res.status, 401);
  assert.equal(typeof res.json.message, 'string');
});

test('every write needs the session\'s CSRF token', async (t) => {
  const s = await server.session();
  const csrf = await server.api('/csrf', { token: s.token });
  assert.equal(csrf.json.csrfToken, s.csrf);
  const writes = [
    ['POST', '/kesto/entries', { type: 'text', title: 'x', text: '' }],
    ['PUT', '/kesto/entries/mail', { title: 'x' }],
    ['DELETE', '/kesto/entries/mail', undefined],
    ['PUT', '/kesto/entries/mail/favorite', { favorite: false }],
    ['POST', '/kesto/folders', { name: 'x' }],
    ['POST', '/kesto/lock', undefined],
    ['PUT', '/kesto/settings', { requirePasswordForSecrets: false, password: server.demoPassword }],
    ['POST', '/logout', undefined],
  ];
  for (const [method, path, body] of writes) {
    await t.test(`${method} ${path}`, async () => {
      for (const token of [undefined, 'stale-token']) {
        const res = await server.api(path, { method, token: s.token, csrf: token, body });
        assert.equal(res.status, 403);
        assert.equal(res.json.code, 'KESTO_CSRF');
      }
    });
  }
  // Nothing above took effect.
  const list = await server.api('/kesto', { token: s.token });
  assert.equal(list.json.entries.find((e) => e.id === 'mail').title, 'E-Mail-Postfach');
  assert.equal(list.json.security.requirePasswordForSecrets, true);
});

test('after logout the token gets 401 everywhere', async () => {
  const s = await server.session();
  assert.equal((await server.api('/logout', { method: 'POST', token: s.token, csrf: s.csrf })).status, 204);
  for (const path of ['/me', '/kesto', '/csrf', '/kesto/settings']) {
    const res = await server.api(path, { token: s.token });
    assert.equal(res.status, 401, path);
    assert.match(res.json.message, /Sitzung/);
  }
});

test('an old token is renewed through X-Kesto-Session; the old one fades after a grace period', async () => {
  const s = await server.session();
  await server.control('/test-control/clock', { body: { advanceSeconds: 86400 } });
  const first = await server.api('/kesto', { token: s.token });
  assert.equal(first.status, 200);
  const renewed = first.headers['x-kesto-session'];
  assert.ok(renewed && renewed !== s.token);
  // The renewed token keeps the session: same CSRF token, no second renewal.
  const again = await server.api('/csrf', { token: renewed });
  assert.equal(again.json.csrfToken, s.csrf);
  assert.equal(again.headers['x-kesto-session'], undefined);
  // A request still made with the predecessor (the renewal's answer lost, or sent alongside) gets
  // the current token again, so the client does not lose its session when the grace runs out.
  const late = await server.api('/me', { token: s.token });
  assert.equal(late.status, 200);
  assert.equal(late.headers['x-kesto-session'], renewed);
  await server.control('/test-control/clock', { body: { advanceSeconds: 120 } });
  assert.equal((await server.api('/me', { token: s.token })).status, 401);
  assert.equal((await server.api('/me', { token: renewed })).status, 200);
});

test('CORS answers only the allowed origins and exposes X-Kesto-Session', async (t) => {
  const cases = [
    [ALLOWED, true],
    ['kesto-app://localhost', true],
    ['https://evil.example', false],
    ['null', false],
  ];
  for (const [origin, allowed] of cases) {
    await t.test(origin, async () => {
      const pre = await server.api('/kesto/entries', { method: 'OPTIONS', headers: { Origin: origin,
        'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization,content-type,csrf-token' } });
      const res = await server.api('/auth/native/config', { headers: { Origin: origin } });
      if (allowed) {
        assert.equal(pre.status, 204);
        assert.equal(pre.headers['access-control-allow-origin'], origin);
        assert.match(pre.headers['access-control-allow-headers'], /csrf-token/i);
        assert.match(pre.headers['access-control-allow-methods'], /DELETE/);
        assert.equal(res.headers['access-control-allow-origin'], origin);
        assert.equal(res.headers['access-control-expose-headers'], 'X-Kesto-Session');
      } else {
        assert.equal(pre.status, 403);
        assert.equal(pre.headers['access-control-allow-origin'], undefined);
        assert.equal(res.headers['access-control-allow-origin'], undefined);
      }
      assert.equal(res.headers['access-control-allow-credentials'], undefined);
    });
  }
});

test('test control refuses a wrong token and injects faults', async () => {
  const wrong = await server.api('/test-control/state', { headers: { 'X-Test-Control-Token': 'x'.repeat(36) } });
  assert.equal(wrong.status, 403);
  assert.equal((await server.api('/test-control/state')).status, 403);

  await server.faults({ failStatus: 503, failCount: 1, pathPrefix: '/icons' });
  assert.equal((await server.api('/icons')).status, 503);
  assert.equal((await server.api('/icons')).status, 200);
  await server.faults({ dropCount: 1 });
  await assert.rejects(server.api('/icons'), /socket hang up|ECONNRESET|disconnected/i);
  assert.equal((await server.api('/icons')).status, 200);
  await server.faults({});
});


test('the demo password and the test-control token never appear on the command line', async () => {
  const cmdline = fs.readFileSync(`/proc/${server.pid}/cmdline`, 'utf8');
  assert.ok(server.demoPassword && server.controlToken);
  assert.equal(cmdline.includes(server.demoPassword), false);
  assert.equal(cmdline.includes(server.controlToken), false);
  assert.equal((await server.control('/test-control/state', { method: 'GET' })).faults.failStatus, 0, 'taken from the environment');
});

test('a secret file that others may read is refused', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kesto-secret-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'secret');
  fs.writeFileSync(file, 'ein-langes-geheimnis-1234\n', { mode: 0o644 });
  fs.chmodSync(file, 0o644);
  const env = { ...process.env };
  delete env.KESTO_DEMO_PASSWORD;
  delete env.KESTO_TEST_CONTROL_TOKEN;
  for (const flag of ['--test-control-file', '--demo-password-file']) {
    const run = spawnSync(serverBinary(), ['--demo', flag, file, '--api-port', '1', '--signin-port', '1'], { env, encoding: 'utf8' });
    assert.equal(run.status, 2, flag);
    assert.match(run.stderr, /für andere Benutzer lesbar \(chmod 600\)/, flag);
  }
});

test('SIGTERM stops the server cleanly', async () => {
  assert.deepEqual(await server.stop(), { code: 0, signal: null });
});
