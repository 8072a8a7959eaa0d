'use strict';
// The main page in Chromium with a scripted API: the built documents are served with their
// content policy and a fake bridge, while every request to the API origin is answered from
// `api` below. Used for data the reference server never hands out (folder loops, dangling ids,
// markup in titles) and for failures (network down, 401, bad icon lists).
const h = require('./support');

const API = 'https://127.0.0.1:8443';

const DEFAULT_USER = { id: 1, username: 'anna', name: 'Anna Beispiel' };

/**
 * openUi(options) → { page, context, api, requests, fake, goto(), stop() }
 *   options.api     initial answers: { user, list, icons, offline, meStatus, listStatus, settings }
 *                   user: the signed-in user, or null for signed out
 *                   offline: true makes every API request fail at the network
 *                   meStatus / listStatus: an error status for /me or /kesto
 *                   icons: { status, body } for GET /icons (default 404)
                   renewedToken: sent as X-Kesto-Session on every JSON answer
 *   options.viewport { width, height }, default 1200×800
 *   options.initScript  extra script run before the page's own
 * `api` stays live: change its fields and the next request sees them.
 */
async function openUi(options = {}) {
  const docs = await h.startDocumentServer();
  let browser;
  try {
    browser = await h.launchBrowser({
      contextOptions: { viewport: options.viewport || { width: 1200, height: 800 } },
    });
  } catch (err) {
    await docs.stop();
    throw err;
  }
  const api = {
    user: DEFAULT_USER,
    list: { folders: [], entries: [], syncSupported: false, security: { requirePasswordForSecrets: false } },
    icons: { status: 404, body: { message: 'Nicht gefunden.' } },
    settings: { requirePasswordForSecrets: false },
    offline: false,
    meStatus: 0,
    listStatus: 0,
    ...(options.api || {}),
  };
  const requests = [];
  const fake = new h.FakeHost({ session: 'test-session-token' });
  await fake.install(browser.context);
  if (options.initScript) await browser.context.addInitScript(options.initScript);

  const cors = {
    'access-control-allow-origin': docs.origin,
    'access-control-allow-headers': 'authorization, content-type, csrf-token',
    'access-control-allow-methods': 'GET, POST, PUT, DELETE',
    'access-control-expose-headers': 'X-Kesto-Session',
  };
  await browser.context.route(`${API}/**`, async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
    requests.push({ method: request.method(), path: url.pathname, headers: await request.allHeaders() });
    if (api.offline) return route.abort('internetdisconnected');
    const renewal = api.renewedToken ? { 'x-kesto-session': api.renewedToken } : {};
    const json = (status, body) => route.fulfill({
      status, headers: { ...cors, ...renewal, 'content-type': 'application/json' }, body: JSON.stringify(body),
    });
    const failure = (status) => json(status, { message: status === 401 ? 'Bitte melde dich an.' : 'Serverfehler.' });
    switch (url.pathname) {
      case '/me':
        if (api.meStatus) return failure(api.meStatus);
        return json(200, api.user ? { loggedIn: true, user: api.user } : { loggedIn: false });
      case '/kesto':
        if (api.listStatus) return failure(api.listStatus);
        return json(200, api.list);
      case '/csrf':
        return json(200, { csrfToken: 'csrf-test' });
      case '/icons':
        return json(api.icons.status, api.icons.body);
      case '/kesto/settings':
        return json(200, api.settings);
      case '/kesto/lock':
        return route.fulfill({ status: 204, headers: cors });
      case '/logout':
        return route.fulfill({ status: 204, headers: cors });
      default:
        return json(404, { message: 'Nicht gefunden.' });
    }
  });

  const page = browser.page;
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  return {
    page,
    context: browser.context,
    api,
    requests,
    fake,
    errors,
    docs,
    async goto() {
      await page.goto(docs.url('/index.html'));
      await page.waitForFunction(() => !document.querySelector('#entries .loading-state'));
    },
    async stop() {
      await browser.close();
      await docs.stop();
    },
  };
}

module.exports = { openUi, API, DEFAULT_USER };
