'use strict';
// The desktop sign-in against the real reference server over HTTPS: configuration, the
// authorise form, PKCE-bound single-use codes, the exchange, and the demo-signin helper.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { signIn } = require('./support/signin');
const { repoRoot } = require('./support/paths');
const { startTestServer, pkce, authorizeUrl } = require('./server-support');

let server;
before(async () => { server = await startTestServer(); });
after(async () => { await server?.stop(); });

async function codeFor(p, password = server.demoPassword) {
  const callback = await signIn({ authorizeUrl: authorizeUrl(server, p), username: 'demo', password,
    certPem: server.certPem });
  const u = new URL(callback);
  assert.equal(`${u.protocol}//${u.host}${u.pathname}`, 'kesto://auth/callback');
  assert.equal(u.searchParams.get('state'), p.state);
  return u.searchParams.get('code');
}

const exchange = (code, verifier) => server.api('/auth/native/exchange', { method: 'POST', body: { code, verifier } });

test('configuration names the authorise page on the sign-in origin and the exact callback', async () => {
  const res = await server.api('/auth/native/config');
  assert.equal(res.status, 200);
  assert.deepEqual(res.json, { authorizeUrl: `${server.signinOrigin}/auth/native/authorize`,
    clientId: 'kesto-desktop', redirectUri: 'kesto://auth/callback' });
});

test('a full sign-in yields a bearer token for the signed-in user', async () => {
  const p = pkce();
  const res = await exchange(await codeFor(p), p.verifier);
  assert.equal(res.status, 200);
  assert.equal(typeof res.json.token, 'string');
  const me = await server.api('/me', { token: res.json.token });
  assert.deepEqual({ loggedIn: me.json.loggedIn, username: me.json.user.username }, { loggedIn: true, username: 'demo' });
  assert.ok(Number.isInteger(me.json.user.id));
});

test('exchange refuses wrong verifiers, reused and expired codes', async (t) => {
  const cases = [
    ['wrong verifier', async () => { const p = pkce(); return [await codeFor(p), pkce().verifier]; }],
    ['verifier of a valid code used twice', async () => {
      const p = pkce(); const code = await codeFor(p);
      assert.equal((await exchange(code, p.verifier)).status, 200);
      return [code, p.verifier];
    }],
    ['code spent by a failed exchange', async () => {
      const p = pkce(); const code = await codeFor(p);
      assert.equal((await exchange(code, pkce().verifier)).status, 400);
      return [code, p.verifier];
    }],
    ['expired code', async () => {
      const p = pkce(); const code = await codeFor(p);
      await server.control('/test-control/codes/expire');
      return [code, p.verifier];
    }],
    ['unknown code', async () => ['no-such-code', pkce().verifier]],
  ];
  for (const [name, make] of cases) {
    await t.test(name, async () => {
      const [code, verifier] = await make();
      const res = await exchange(code, verifier);
      assert.equal(res.status, 400);
      assert.match(res.json.message, /Anmeldung fehlgeschlagen/);
    });
  }
});

test('the authorise page refuses foreign clients, redirects and methods without redirecting', async (t) => {
  const p = pkce();
  const cases = [
    ['foreign redirect', { redirect_uri: 'https://evil.example/cb' }, /Rücksprungadresse/],
    ['other scheme', { redirect_uri: 'kesto2://auth/callback' }, /Rücksprungadresse/],
    ['unknown client', { client_id: 'someone-else' }, /Unbekannte Anwendung/],
    ['plain method', { code_challenge_method: 'plain' }, /S256/],
    ['malformed challenge', { code_challenge: 'short' }, /Prüfwert/],
    ['missing state', { state: '' }, /Zustandswert/],
  ];
  for (const [name, overrides, message] of cases) {
    await t.test(name, async () => {
      for (const method of ['GET', 'POST']) {
        const url = authorizeUrl(server, p, overrides);
        const res = method === 'GET'
          ? await server.signinRequest(url)
          : await server.signinRequest(url.split('?')[0], { method, body: new URL(url).searchParams.toString(),
            headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
        assert.equal(res.status, 400, `${method} ${name}`);
        assert.equal(res.headers.location, undefined);
        assert.match(res.text, message);
      }
    });
  }
});

test('a wrong password shows the form again with a German message and issues no code', async () => {
  await assert.rejects(codeFor(pkce(), 'not-the-password'), /Benutzername oder Passwort ist falsch/);
});

test('a posted form must carry its own form token', async (t) => {
  const p = pkce();
  const page = await server.signinRequest(authorizeUrl(server, p));
  assert.match(page.text, /name="form_token"/);
  const cases = [
    ['a forged signature', `${Math.floor(Date.now() / 1000)}.forged`],
    // These times pass the digit check but do not fit a number (kept for the sign-in fuzz target too).
    ['a time of twenty digits', '99999999999999999999.forged'],
    ['a time of nineteen digits beyond the largest number', '9999999999999999999.forged'],
    ['no time', '.forged'],
  ];
  for (const [name, token] of cases) {
    await t.test(name, async () => {
      const body = new URL(authorizeUrl(server, p)).searchParams;
      body.set('username', 'demo');
      body.set('password', server.demoPassword);
      body.set('form_token', token);
      const res = await server.signinRequest(`${server.signinOrigin}/auth/native/authorize`, { method: 'POST',
        body: body.toString(), headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
      assert.equal(res.status, 400);
      assert.equal(res.headers.location, undefined);
      assert.match(res.text, /Das Anmeldeformular ist abgelaufen\./);
    });
  }
});

test('registration through the authorise page creates the account and signs it in', async () => {
  const p = pkce();
  const callback = await signIn({ authorizeUrl: authorizeUrl(server, p, { screen: 'register' }),
    username: 'neu.nutzer', password: 'ein-gutes-passwort', certPem: server.certPem });
  const res = await exchange(new URL(callback).searchParams.get('code'), p.verifier);
  const me = await server.api('/me', { token: res.json.token });
  assert.equal(me.json.user.username, 'neu.nutzer');
});

test('demo-signin walks the form and hands the callback URL to the client command', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kesto-demo-signin-'));
  try {
    const record = path.join(dir, 'args');
    const client = path.join(dir, 'client');
    fs.writeFileSync(client, `#!/bin/sh\nprintf '%s\\n' "$@" > '${record}'\n`, { mode: 0o755 });
    const p = pkce();
    const env = { ...process.env, KESTO_DEMO_PASSWORD: server.demoPassword };
    await new Promise((resolve, reject) => execFile(path.join(repoRoot, 'scripts', 'demo-signin'),
      ['--cert', path.join(server.certDir, 'cert.pem'), '--open-with', client, authorizeUrl(server, p)], { env },
      (err, stdout, stderr) => (err ? reject(new Error(stderr || err.message)) : resolve())));
    const callback = new URL(fs.readFileSync(record, 'utf8').trim());
    assert.equal(callback.searchParams.get('state'), p.state);
    assert.equal((await exchange(callback.searchParams.get('code'), p.verifier)).status, 200);

    // Without the server's certificate it refuses to talk at all.
    const refused = await new Promise((resolve) => execFile(path.join(repoRoot, 'scripts', 'demo-signin'),
      ['--cert', '/etc/hostname', '--print', authorizeUrl(server, pkce())], { env },
      (err, stdout, stderr) => resolve({ code: err?.code ?? 0, stdout, stderr })));
    assert.equal(refused.code, 1);
    assert.equal(refused.stdout, '');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
