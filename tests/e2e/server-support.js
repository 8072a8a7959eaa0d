'use strict';
// Shared by the reference server's contract tests: a server per test file on free ports, JSON
// requests with a session, and the PKCE values of a desktop sign-in.
const crypto = require('node:crypto');
const { startServer } = require('./support/server');
const { freePort } = require('./support/ports');
const { request } = require('./support/https');

async function startTestServer(options = {}) {
  const server = await startServer({
    apiPort: await freePort(),
    signinPort: await freePort(),
    ...options,
    extraArgs: ['--pbkdf2-iterations', '20000', ...(options.extraArgs || [])],
  });
  // api(path, { method, token, csrf, body, headers }) → { status, headers, text, json }
  server.api = (p, { method = 'GET', token = null, csrf = null, body, headers = {} } = {}) => {
    const h = { ...headers };
    if (token) h.Authorization = `Bearer ${token}`;
    if (csrf) h['csrf-token'] = csrf;
    let payload = null;
    if (body !== undefined) {
      payload = typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body);
      h['Content-Type'] = 'application/json';
    }
    return server.request(p, { method, headers: h, body: payload });
  };
  // A signed-in session of a user without going through the form: { token, csrf }.
  server.session = async (username = 'demo') => {
    const s = await server.control('/test-control/sessions', { body: { username } });
    return { token: s.token, csrf: s.csrfToken };
  };
  server.signinRequest = (url, opts = {}) => request(url, { ...opts, ca: server.certPem });
  return server;
}

function pkce() {
  const verifier = crypto.randomBytes(32).toString('base64url');
  const challenge = crypto.createHash('sha256').update(verifier).digest('base64url');
  const state = crypto.randomBytes(32).toString('base64url');
  return { verifier, challenge, state };
}

function authorizeUrl(server, { challenge, state }, overrides = {}) {
  const u = new URL(`${server.signinOrigin}/auth/native/authorize`);
  const params = {
    client_id: 'kesto-desktop', redirect_uri: 'kesto://auth/callback', state,
    code_challenge: challenge, code_challenge_method: 'S256', screen: 'login', ...overrides,
  };
  for (const [k, v] of Object.entries(params)) if (v !== undefined) u.searchParams.set(k, v);
  return u.toString();
}

module.exports = { startTestServer, pkce, authorizeUrl };
