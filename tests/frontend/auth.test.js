'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load, plain, tick, until, fakeBridge } = require('./support/data-layer');

// RFC 7636, appendix B: these 32 octets give the verifier and challenge below.
const RFC_OCTETS = [116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186, 22, 212, 37, 77,
  105, 214, 191, 240, 91, 88, 5, 88, 83, 132, 141, 121];
const RFC_VERIFIER = 'dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk';
const RFC_CHALLENGE = 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM';
const CALLBACK = 'kesto://auth/callback';

function server(overrides = {}) {
  const calls = { exchange: [] };
  const handler = (req) => {
    if (req.path === '/auth/native/config') {
      return overrides.config || {
        status: 200,
        body: { authorizeUrl: 'https://signin.test/authorize?client_id=old&foo=bar', clientId: 'kesto-desktop', redirectUri: CALLBACK },
      };
    }
    if (req.path === '/auth/native/exchange') {
      calls.exchange.push(req);
      return overrides.exchange || { status: 200, body: { token: 'session-token-1' } };
    }
    return { status: 404, body: {} };
  };
  return { handler, calls };
}

async function pendingLogin(env, screen) {
  const result = env.g.KestoAuth.login(screen);
  result.catch(() => {});
  const before = env.bridge.opened.length;
  await until(() => env.bridge.opened.length > before);
  const opened = env.bridge.opened.at(-1);
  return { result, url: opened && new URL(opened) };
}

test('PKCE sign-in: RFC 7636 challenge, six parameters in order, exchange with the verifier, token persisted', async () => {
  const srv = server();
  let draws = 0;
  const env = load({
    handler: srv.handler,
    random: (arr) => { arr.set(draws++ === 0 ? RFC_OCTETS : new Array(32).fill(7)); return arr; },
  });
  const { result, url } = await pendingLogin(env, 'register');
  assert.equal(url.origin + url.pathname, 'https://signin.test/authorize');
  assert.deepEqual([...url.searchParams.keys()], ['client_id', 'redirect_uri', 'state', 'code_challenge', 'code_challenge_method', 'screen']);
  assert.equal(url.searchParams.get('client_id'), 'kesto-desktop');
  assert.equal(url.searchParams.get('redirect_uri'), CALLBACK);
  assert.equal(url.searchParams.get('code_challenge'), RFC_CHALLENGE);
  assert.equal(url.searchParams.get('code_challenge_method'), 'S256');
  assert.equal(url.searchParams.get('screen'), 'register');
  const state = url.searchParams.get('state');
  assert.equal(state, Buffer.alloc(32, 7).toString('base64url'));
  assert.equal(state.length, 43);

  env.bridge.deliver([`${CALLBACK}?code=abc&state=${state}`]);
  await result;
  const ex = srv.calls.exchange[0];
  assert.deepEqual(ex.json, { code: 'abc', verifier: RFC_VERIFIER });
  assert.equal(ex.method, 'POST');
  assert.equal(ex.init.credentials, 'omit');
  assert.equal(ex.init.cache, 'no-store');
  assert.equal(env.g.KestoAuth.token(), 'session-token-1');
  assert.equal(env.bridge.session, 'session-token-1');
  assert.equal(env.storage.length, 0, 'nothing of the sign-in reaches web storage');
});

test('real random draws give 43-character values and a matching challenge', async () => {
  const srv = server();
  const env = load({ handler: srv.handler });
  const { result, url } = await pendingLogin(env);
  const state = url.searchParams.get('state');
  assert.match(state, /^[A-Za-z0-9_-]{43}$/);
  env.bridge.deliver([`${CALLBACK}?code=c1&state=${state}`]);
  await result;
  const { verifier } = srv.calls.exchange[0].json;
  assert.match(verifier, /^[A-Za-z0-9_-]{43}$/);
  const expected = require('node:crypto').createHash('sha256').update(verifier).digest('base64url');
  assert.equal(url.searchParams.get('code_challenge'), expected);
  assert.equal(url.searchParams.get('screen'), 'login');
});

test('callbacks that do not match are ignored and leave the sign-in pending', async () => {
  const srv = server();
  const env = load({ handler: srv.handler });
  const { result, url } = await pendingLogin(env);
  const state = url.searchParams.get('state');
  const ignored = [
    'not a url',
    `other://auth/callback?code=x&state=${state}`,
    `kesto://evil/callback?code=x&state=${state}`,
    `kesto://auth:1/callback?code=x&state=${state}`,
    `kesto://auth/other?code=x&state=${state}`,
    `kesto://auth/callback?code=x&state=wrong`,
    `kesto://auth/callback?code=x`,
  ];
  env.bridge.deliver(ignored);
  await tick();
  assert.equal(srv.calls.exchange.length, 0);

  // Two deliveries of the same valid link: the first completes, the second finds nothing pending.
  const valid = `${CALLBACK}?code=ok&state=${state}`;
  env.bridge.deliver([valid, valid]);
  await result;
  env.bridge.deliver([valid]);
  await tick();
  assert.equal(srv.calls.exchange.length, 1);
});

test('a callback after the deadline is ignored even before the timer fired; the timer ends the sign-in', async () => {
  const srv = server();
  const env = load({ handler: srv.handler });
  const { result, url } = await pendingLogin(env);
  env.clock.now += 600000; // past `until`, timer not run yet
  env.bridge.deliver([`${CALLBACK}?code=x&state=${url.searchParams.get('state')}`]);
  await tick();
  assert.equal(srv.calls.exchange.length, 0);
  env.clock.advance(0);
  await assert.rejects(result, { message: 'Anmeldung abgelaufen. Bitte erneut versuchen.' });
  // idle again: a new sign-in may start
  const again = await pendingLogin(env);
  assert.ok(again.url);
});

test('login while one is pending or starting fails and leaves the first untouched', async () => {
  const srv = server();
  const env = load({ handler: srv.handler });
  // Two clicks in a row: the second must not replace the first's transaction.
  const first = env.g.KestoAuth.login();
  const second = env.g.KestoAuth.login();
  await assert.rejects(second, { message: 'Eine Anmeldung läuft bereits.' });
  await until(() => env.bridge.opened.length === 1);
  await assert.rejects(env.g.KestoAuth.login(), { message: 'Eine Anmeldung läuft bereits.' });
  assert.equal(env.bridge.opened.length, 1);
  const state = new URL(env.bridge.opened[0]).searchParams.get('state');
  env.bridge.deliver([`${CALLBACK}?code=x&state=${state}`]);
  await first;
  assert.equal(env.g.KestoAuth.token(), 'session-token-1');
});

test('sign-in refusals', async (t) => {
  const cases = [
    { name: 'config not set up', config: { status: 404, body: {} }, message: 'App-Anmeldung ist auf dem Server nicht eingerichtet.' },
    { name: 'authorise URL not https', config: { status: 200, body: { authorizeUrl: 'http://signin.test/a', clientId: 'c', redirectUri: CALLBACK } }, message: 'Ungültige Anmeldekonfiguration.' },
    { name: 'other redirect URI', config: { status: 200, body: { authorizeUrl: 'https://signin.test/a', clientId: 'c', redirectUri: 'kesto://auth/other' } }, message: 'Ungültige Anmeldekonfiguration.' },
    { name: 'authorise URL on another origin', config: { status: 200, body: { authorizeUrl: 'https://evil.test/a', clientId: 'c', redirectUri: CALLBACK } }, message: 'Ungültige Anmeldedomain.' },
    { name: 'exchange refused', exchange: { status: 400, body: { message: 'x' } }, message: 'Anmeldung fehlgeschlagen. Bitte erneut versuchen.' },
    { name: 'exchange without token', exchange: { status: 200, body: {} }, message: 'Anmeldung fehlgeschlagen. Bitte erneut versuchen.' },
    { name: 'exchange with an empty token', exchange: { status: 200, body: { token: '' } }, message: 'Anmeldung fehlgeschlagen. Bitte erneut versuchen.' },
    { name: 'exchange error without JSON', exchange: { status: 502, body: '<html>' }, message: 'Anmeldung fehlgeschlagen. Bitte erneut versuchen.' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const srv = server(c);
      const env = load({ handler: srv.handler });
      const result = env.g.KestoAuth.login();
      let settled = false;
      result.catch(() => {}).finally(() => { settled = true; });
      await until(() => settled || env.bridge.opened.length > 0);
      const opened = env.bridge.opened.at(-1);
      if (opened && c.exchange) env.bridge.deliver([`${CALLBACK}?code=x&state=${new URL(opened).searchParams.get('state')}`]);
      await assert.rejects(result, { message: c.message });
      assert.equal(env.g.KestoAuth.token(), null);
      assert.equal(env.bridge.session, null);
      // no sign-in is left pending: the next one gets as far as the browser
      const before = env.bridge.opened.length;
      env.fetch.handler = server().handler;
      env.g.KestoAuth.login().catch(() => {});
      await until(() => env.bridge.opened.length === before + 1);
    });
  }

  await t.test('API base that is not https', async () => {
    const env = load({ values: { '@KESTO_API_BASE@': 'http://api.test' } });
    await assert.rejects(env.g.KestoAuth.login(), { message: 'Die App benötigt die HTTPS-Adresse der Kesto-API.' });
  });

  await t.test('the bridge refuses to open the browser', async () => {
    const srv = server();
    const env = load({ handler: srv.handler, bridgeOptions: { openUrlError: 'Dieser Vorgang ist nicht erlaubt.' } });
    await assert.rejects(env.g.KestoAuth.login(), { message: 'Dieser Vorgang ist nicht erlaubt.' });
  });
});

test('credential writes reach the host one at a time in call order', async () => {
  const env = load();
  const auth = env.g.KestoAuth;
  await auth.ready;
  env.bridge.holdWrites = true;
  const writes = () => env.bridge.log.filter((c) => c.command === 'write_session').map((c) => c.args.token);
  const a = auth.acceptToken('a');
  const cleared = auth.clear();
  const b = auth.acceptToken('b');
  await tick();
  assert.deepEqual(writes(), ['a'], 'the second write waits for the first');
  env.bridge.failWrite = 'Die Sitzung konnte nicht gespeichert werden.';
  env.bridge.releaseOne();
  await assert.rejects(a, { message: 'Die Sitzung konnte nicht gespeichert werden.' });
  env.bridge.failWrite = null;
  await tick();
  assert.deepEqual(writes(), ['a', null], 'a failed write does not stop the chain');
  env.bridge.releaseOne();
  await cleared;
  await tick();
  env.bridge.releaseOne();
  await b;
  assert.deepEqual(writes(), ['a', null, 'b']);
  assert.equal(env.bridge.session, 'b');
  assert.equal(auth.token(), 'b');
});

test('a failed write rejects acceptToken but keeps the token in memory', async () => {
  const env = load();
  await env.g.KestoAuth.ready;
  env.bridge.failWrite = 'Die Sitzung konnte nicht gespeichert werden.';
  await assert.rejects(env.g.KestoAuth.acceptToken('t1'), { message: 'Die Sitzung konnte nicht gespeichert werden.' });
  assert.equal(env.g.KestoAuth.token(), 't1');
});

test('acceptToken ignores anything but a non-empty string', async () => {
  const env = load({ bridgeOptions: { session: 'kept' } });
  for (const v of ['', null, undefined, 42, {}, ['x']]) await env.g.KestoAuth.acceptToken(v);
  assert.equal(env.g.KestoAuth.token(), 'kept');
  assert.equal(env.bridge.log.filter((c) => c.command === 'write_session').length, 0);
});

test('clear while the restoration is still running leaves no token, in memory or stored', async () => {
  const bridgeEnv = load({ bridgeOptions: { session: 'stored-token' } });
  // A second page whose restoration is held back.
  const { fakeBridge } = require('./support/data-layer');
  const bridge = fakeBridge({ session: 'stored-token' });
  bridge.holdReads = true;
  const env = load({ bridge });
  const cleared = env.g.KestoAuth.clear();
  await tick();
  assert.equal(bridge.release(), 1);
  await cleared;
  assert.equal(env.g.KestoAuth.token(), null);
  assert.equal(bridge.session, null);
  assert.deepEqual(plain(bridge.log.map((c) => c.command)), ['read_session', 'write_session']);
  await bridgeEnv.g.KestoAuth.ready;
  assert.equal(bridgeEnv.g.KestoAuth.token(), 'stored-token');
});

test('a token accepted while the restoration runs is not overwritten by it', async () => {
  const { fakeBridge } = require('./support/data-layer');
  const bridge = fakeBridge({ session: 'old' });
  bridge.holdReads = true;
  const env = load({ bridge });
  const accepted = env.g.KestoAuth.acceptToken('new');
  await tick();
  bridge.release();
  await accepted;
  assert.equal(env.g.KestoAuth.token(), 'new');
  assert.equal(bridge.session, 'new');
});

test('a failed restoration rejects ready, login and acceptToken; clear still works', async () => {
  const env = load({ bridgeOptions: { session: 'x', readError: 'Die Sitzung konnte nicht gelesen werden.' } });
  const message = 'Die Sitzung konnte nicht gelesen werden.';
  await assert.rejects(env.g.KestoAuth.ready, { message });
  await assert.rejects(env.g.KestoAuth.acceptToken('t'), { message });
  await assert.rejects(env.g.KestoAuth.login(), { message });
  await env.g.KestoAuth.clear();
  assert.equal(env.bridge.session, null);
});

test('openUrl accepts the sign-in origin only; the bridge facade forwards writeText', async () => {
  const env = load();
  const native = env.g.KESTO_NATIVE;
  await assert.rejects(native.openUrl('https://evil.test/x'), { message: 'Ungültige Anmeldedomain.' });
  await assert.rejects(native.openUrl('http://signin.test/x'), { message: 'Ungültige Anmeldedomain.' });
  await assert.rejects(native.openUrl('https://signin.test.evil.test/'), { message: 'Ungültige Anmeldedomain.' });
  await assert.rejects(native.openUrl('::nonsense'), TypeError);
  await native.openUrl('https://SIGNIN.test/a b?x=1');
  assert.deepEqual(env.bridge.opened, ['https://signin.test/a%20b?x=1']);
  await native.writeText('geheim');
  assert.equal(env.bridge.clipboard, 'geheim');
  assert.equal(Object.isFrozen(native), true);
});

test('a deep-link subscription that fails ends the sign-in at once; a later sign-in subscribes again', async () => {
  const srv = server();
  const env = load({ handler: srv.handler, bridgeOptions: { subscribeError: 'Dieser Vorgang ist nicht erlaubt.' } });
  await assert.rejects(env.g.KestoAuth.login(), {
    message: 'Die App kann die Rückkehr aus dem Browser nicht empfangen. Bitte starte die App neu und versuche es erneut.',
  });
  assert.deepEqual(env.bridge.opened, [], 'no browser is opened for a sign-in that cannot return');
  env.bridge.subscribeError = null;
  const { result, url } = await pendingLogin(env);
  env.bridge.deliver([`${CALLBACK}?code=c&state=${url.searchParams.get('state')}`]);
  await result;
  assert.equal(env.g.KestoAuth.token(), 'session-token-1');
});

test('a stored sign-in that cannot be used counts as signed out, says why, and a new sign-in replaces it', async (t) => {
  const cases = [
    { name: 'not UTF-8 (the host refuses it)', readError: 'Gespeicherte Anmeldung ist ungültig.' },
    { name: 'a line break', session: 'abc\ndef' },
    { name: 'a NUL character', session: 'abc\u0000def' },
    { name: 'a character beyond Latin-1', session: 'Tok€n' },
    { name: 'trailing white space', session: 'abcdef ' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const srv = server();
      const handler = (req) => (req.path === '/me' ? { status: 200, body: { loggedIn: false } } : srv.handler(req));
      const env = load({ handler, bridgeOptions: { session: c.session, readError: c.readError } });
      const auth = env.g.KestoAuth;
      await auth.ready;
      assert.equal(auth.token(), null);
      assert.equal(auth.storedProblem(), 'Gespeicherte Anmeldung ist ungültig.');
      // The page asks the server as one signed out, instead of failing before any request.
      assert.equal(await env.g.KestoStore.user(), null);
      assert.equal(env.fetch.requests.at(-1).headers.authorization, undefined);

      const { result, url } = await pendingLogin(env);
      env.bridge.deliver([`${CALLBACK}?code=c&state=${url.searchParams.get('state')}`]);
      await result;
      assert.equal(auth.token(), 'session-token-1');
      assert.equal(env.bridge.session, 'session-token-1', 'the new sign-in replaced the stored value');
      assert.equal(auth.storedProblem(), null);
    });
  }
});

test('a stored token that can be sent is restored as it is', async () => {
  const token = 'aZ09-._~+/=' + 'x'.repeat(40);
  const env = load({ bridgeOptions: { session: token } });
  await env.g.KestoAuth.ready;
  assert.equal(env.g.KestoAuth.token(), token);
  assert.equal(env.g.KestoAuth.storedProblem(), null);
});

test('a read that failed for a passing reason is read again on retry, without a new page', async () => {
  const bridge = fakeBridge({ session: 'stored-token' });
  const message = 'Windows-Anmeldedaten konnten nicht gelesen werden.';
  bridge.readError = message;
  const env = load({ bridge });
  const auth = env.g.KestoAuth;
  await assert.rejects(auth.ready, { message });
  await assert.rejects(auth.retry(), { message }, 'still locked: the same answer');
  bridge.readError = null;
  const reads = () => bridge.log.filter((c) => c.command === 'read_session').length;
  assert.equal(reads(), 2);
  await auth.retry();
  assert.equal(reads(), 3);
  assert.equal(auth.token(), 'stored-token');
  // Once read, a retry reads nothing again.
  await auth.retry();
  assert.equal(reads(), 3);
  await auth.acceptToken('renewed');
  assert.equal(bridge.session, 'renewed');
});
