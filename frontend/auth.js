'use strict';
// The session token: restored from the host at start, persisted only through the host's
// credential store, and obtained by a PKCE sign-in in the system browser. Neither the token nor
// a verifier ever goes into web storage.
(function () {
  const native = window.KESTO_NATIVE;
  const config = window.KESTO_CONFIG;
  const CALLBACK_SCHEME = '@KESTO_CALLBACK_SCHEME@'.toLowerCase();
  const CALLBACK_URI = CALLBACK_SCHEME + '://auth/callback';
  const PENDING_MS = 600000;
  const REQUEST_TIMEOUT_MS = 12000;

  let accessToken = null;
  let pending = null;
  let starting = false; // a login between its first check and the transaction (one at a time)
  let listening = false;
  let writes = Promise.resolve();

  const STORED_INVALID = 'Gespeicherte Anmeldung ist ungültig.';

  // A stored value the program cannot send is no sign-in: not valid UTF-8 (the host says so), or
  // not sendable as a header value (a line break, a character beyond Latin-1: `fetch` would
  // throw before any request at every start, and the page would call the server unreachable).
  // It counts as signed out, with the reason at hand for the page, so that the user can sign in
  // again, which replaces it.
  let storedProblem = null;

  function usable(token) {
    try {
      const value = 'Bearer ' + token;
      return new Headers([['Authorization', value]]).get('Authorization') === value;
    } catch {
      return false;
    }
  }

  async function restore() {
    let stored;
    try {
      stored = await native.readSession();
    } catch (err) {
      if (err && err.message === STORED_INVALID) {
        storedProblem = STORED_INVALID;
        return;
      }
      throw err;
    }
    if (typeof stored !== 'string' || stored === '') return;
    if (!usable(stored)) {
      storedProblem = STORED_INVALID;
      return;
    }
    accessToken = stored;
  }

  // A read that failed for a passing reason (a locked keyring, an unlock nobody answered) is
  // tried again on request (retry); until then `ready` stays rejected with the host's message.
  let failed = false;
  let ready = null;
  function startRestore() {
    failed = false;
    const run = restore().catch((err) => {
      failed = true;
      throw err;
    });
    // Callers see the failure through `ready` itself; the page must not report it as unhandled.
    run.catch(() => {});
    ready = run;
    return run;
  }
  startRestore();

  function retry() {
    if (failed) startRestore();
    return ready;
  }

  function apiRoot() {
    return String(config.apiBase).replace(/\/$/, '');
  }

  function timeoutSignal() {
    return typeof AbortSignal !== 'undefined' && typeof AbortSignal.timeout === 'function'
      ? { signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS) }
      : {};
  }

  // Credential writes reach the host one at a time, in the order they were asked for; each
  // caller gets the outcome of its own write.
  function persist(value) {
    const run = writes.then(() => native.writeSession(value));
    writes = run.then(() => {}, () => {});
    return run;
  }

  // `replacing`, when given, is the token a renewal belongs to: the renewal counts only while that
  // token is still the one held, so an answer that arrives after a sign-out (or after another
  // sign-in) cannot bring its session back.
  async function acceptToken(value, replacing) {
    if (typeof value !== 'string' || value === '') return;
    await ready;
    if (replacing !== undefined && accessToken !== replacing) return;
    accessToken = value;
    storedProblem = null;
    await persist(value);
  }

  async function clear() {
    accessToken = null;
    try {
      await ready;
    } catch {
      // a failed restoration has nothing to bring back
    }
    // Again: a restoration that finished meanwhile must not revive a signed-out session.
    accessToken = null;
    storedProblem = null;
    await persist(null);
  }

  function base64url(bytes) {
    let text = '';
    for (const b of bytes) text += String.fromCharCode(b);
    return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  function randomText() {
    return base64url(crypto.getRandomValues(new Uint8Array(32)));
  }

  async function challengeOf(verifier) {
    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
    return base64url(new Uint8Array(digest));
  }

  async function handleCallback(raw) {
    let url;
    try {
      url = new URL(String(raw));
    } catch {
      return;
    }
    if (url.protocol !== CALLBACK_SCHEME + ':' || url.host !== 'auth' || url.pathname !== '/callback') return;
    const txn = pending;
    if (!txn || !(txn.until > Date.now()) || url.searchParams.get('state') !== txn.state) return;
    // Taken before the first await: each transaction completes once, however many links arrive.
    pending = null;
    try {
      const res = await fetch(apiRoot() + '/auth/native/exchange', {
        ...timeoutSignal(),
        method: 'POST',
        credentials: 'omit',
        cache: 'no-store',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ code: url.searchParams.get('code'), verifier: txn.verifier }),
      });
      let body;
      try {
        body = await res.json();
      } catch (err) {
        if (res.ok) throw err;
        body = null;
      }
      // An empty token would end in a "successful" sign-in without a session.
      if (!res.ok || !body || typeof body.token !== 'string' || body.token === '') {
        throw new Error('Anmeldung fehlgeschlagen. Bitte erneut versuchen.');
      }
      await acceptToken(body.token);
      txn.resolve();
    } catch (err) {
      txn.reject(err);
    }
  }

  function onLinks(urls) {
    for (const raw of [].concat(urls || [])) handleCallback(raw).catch(() => {});
  }

  async function login(screen) {
    const mode = screen === 'register' ? 'register' : 'login';
    await ready;
    if (pending || starting) throw new Error('Eine Anmeldung läuft bereits.');
    if (!String(config.apiBase).startsWith('https://')) {
      throw new Error('Die App benötigt die HTTPS-Adresse der Kesto-API.');
    }
    starting = true;
    let state = null;
    let timer = null;
    try {
      if (!listening) {
        // Without the subscription the callback can never arrive: say so now, not in ten minutes.
        try {
          await native.onOpenUrl(onLinks);
        } catch {
          throw new Error('Die App kann die Rückkehr aus dem Browser nicht empfangen. Bitte starte die App neu und versuche es erneut.');
        }
        listening = true;
      }
      const res = await fetch(apiRoot() + '/auth/native/config', {
        ...timeoutSignal(),
        credentials: 'omit',
        cache: 'no-store',
      });
      if (!res.ok) throw new Error('App-Anmeldung ist auf dem Server nicht eingerichtet.');
      const body = await res.json();
      const settings = body && typeof body === 'object' ? body : {};
      const authorize = new URL(settings.authorizeUrl);
      if (authorize.protocol !== 'https:' || settings.redirectUri !== CALLBACK_URI) {
        throw new Error('Ungültige Anmeldekonfiguration.');
      }
      const verifier = randomText();
      state = randomText();
      const query = new URLSearchParams();
      query.append('client_id', settings.clientId);
      query.append('redirect_uri', settings.redirectUri);
      query.append('state', state);
      query.append('code_challenge', await challengeOf(verifier));
      query.append('code_challenge_method', 'S256');
      query.append('screen', mode);
      authorize.search = query.toString();

      let resolve;
      let reject;
      const done = new Promise((res2, rej2) => {
        resolve = res2;
        reject = rej2;
      });
      const txn = { verifier, state, until: Date.now() + PENDING_MS, resolve, reject };
      pending = txn;
      starting = false;
      timer = setTimeout(() => {
        if (pending && pending.state === txn.state) {
          pending = null;
          txn.reject(new Error('Anmeldung abgelaufen. Bitte erneut versuchen.'));
        }
      }, PENDING_MS);
      await Promise.all([native.openUrl(authorize.href), done]);
    } finally {
      starting = false;
      if (timer !== null) clearTimeout(timer);
      if (pending && state !== null && pending.state === state) pending = null;
    }
  }

  Object.defineProperty(window, 'KestoAuth', {
    value: Object.freeze({
      get ready() {
        return ready;
      },
      retry,
      // Why a stored sign-in was not used ("Gespeicherte Anmeldung ist ungültig."), or null.
      storedProblem: () => storedProblem,
      isNative: () => Boolean(window.kestoHost) || Boolean(window.KESTO_NATIVE),
      token: () => accessToken,
      acceptToken,
      clear,
      login,
    }),
    enumerable: true,
  });
})();
