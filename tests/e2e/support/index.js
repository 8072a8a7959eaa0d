'use strict';
/*
 * Browser end-to-end harness (CommonJS: `const h = require('./support')`).
 *
 * Tests run one file at a time (scripts/test: --test-concurrency=1) because the built
 * documents' config.js names the API at https://127.0.0.1:8443, so the reference server always
 * listens on the default ports 8443 (API) and 8444 (sign-in). Test runs started at the same time
 * on one machine take turns: startServer() holds a lock file (<tmp>/kesto-e2e-port-8443.lock,
 * with its pid) until stop(), and waits while another run holds it or the ports are busy.
 *
 * Quick start:
 *   const h = require('./support');
 *   const env = await h.startEnvironment();          // documents + server + Chromium + fake host
 *   await env.page.goto(env.docs.url('/index.html')); // or env.docs.url('/__harness/data-layer.html')
 *   ...
 *   await env.stop();                                 // always, e.g. in after()
 *
 * Pieces (each usable alone):
 *   startDocumentServer({ root, mounts, policy, port }) → { origin, url(path), policy, root, stop() }
 *       http on 127.0.0.1 serving <build>/documents ($KESTO_BUILD_DIR, default "build") with the
 *       host's Content-Security-Policy on HTML (read from the policy file the build writes next to
 *       the documents, else built from the same directives). '/__harness/…' serves
 *       tests/e2e/support/pages (data-layer.html: config, native, offline, auth, store only).
 *   contentPolicy({ apiBase, root }) → the policy string.
 *   startServer({ allowOrigins, apiPort, signinPort, data, demo, demoPassword, testControl, extraArgs })
 *       → { apiBase, signinOrigin, certDir, certPem, demoUser, demoPassword, controlToken, pid,
 *           output(), request(path, { method, headers, body }), control(path, { method, body }),
 *           faults({ dropCount, failStatus, failCount, latencyMs, pathPrefix, syncEndpoint, syncSupported }),
 *           state(), stop() }
 *       <build>/bin/kesto-devserver with a temp --cert-dir, --data :memory:, the demo account and
 *       the test-control interface on a random token; waits for its "ready" line; stop() sends
 *       SIGTERM to its pid (SIGKILL after 5 s) and removes the cert dir.
 *   launchBrowser({ trustCertPem, args, contextOptions }) → { context, page, userDataDir, close() }
 *       Debian's /usr/bin/chromium through playwright-core, fresh profile; the server's
 *       certificate is accepted by its public key only (no blanket ignoreHTTPSErrors).
 *   new FakeHost({ session, signinOrigin, platform, currentDeepLink }); await fake.install(context)
 *       window.kestoHost with the bridge's shape; records every call in fake.calls; session token
 *       in fake.session; fake.handle(command, fn) scripts an answer (throw Error('…') to reject);
 *       clipboard text in fake.clipboard; fake.waitForOpenUrl(); fake.deliverDeepLink(page, urls);
 *       fake.emitHostEvent(page, 'kesto:hidden', null).
 *   signIn({ authorizeUrl, username, password, certPem, callbackScheme }) → callback URL
 *       walks the server's authorise form with plain HTTPS requests.
 *   signInThroughPage(env, { username, password }) → waits for the URL the page opens, walks the
 *       form and delivers the callback through the fake bridge.
 *   request(url, { method, headers, body, ca }) → { status, headers, text, json }
 *       with `ca` (the server's PEM) that exact certificate is pinned; nothing else is trusted.
 *   pageHelpers(() => ({ page, server, token })) → { text(selector), isOpen(id), toastText(expected), api(path) }
 *       readers for a page test; the state is asked for at each call, so make them before before().
 *   until(what, fn, ms) → fn()'s first true answer, asked every 200 ms (up to a minute by default).
 *   settingsSettled(page) → waits until the settings dialog's pages and viewport stand still (click
 *       into a page only then: a page still sliding in moves its controls under the pointer).
 *   paths: repoRoot, buildDir(), documentsDir(), serverBinary()
 *
 * The real host under the desktop session's X server: require('./support/real-host') →
 *   { until, sleep, xdotool, visibleWindows, visibleWindow, alive, stopHost(child, pids),
 *     screenReader(dir) → { read(), shows(what, texts), focused(what, name), press(name) } }
 */
const paths = require('./paths');
const { freePort, waitPortClosed } = require('./ports');
const { request } = require('./https');
const { startServer } = require('./server');
const { startDocumentServer, contentPolicy } = require('./documents');
const { launchBrowser, spkiHash } = require('./browser');
const { FakeHost } = require('./fake-host');
const { signIn, parseForm } = require('./signin');
const { pageHelpers, settingsSettled } = require('./page-helpers');
const { until } = require('./real-host');

/**
 * startEnvironment(options) → { docs, server, browser, context, page, fake, stop() }
 *   options.server   options for startServer (allowOrigins gets the document origin added)
 *   options.docs     options for startDocumentServer
 *   options.fake     options for FakeHost (signinOrigin defaults to the server's)
 *   options.browser  options for launchBrowser
 * Whatever started is stopped again if a later step fails.
 */
async function startEnvironment(options = {}) {
  const started = [];
  const stopAll = async () => {
    for (const s of started.splice(0).reverse()) await s().catch(() => {});
  };
  try {
    const docs = await startDocumentServer(options.docs || {});
    started.push(() => docs.stop());
    const serverOptions = options.server || {};
    const server = await startServer({
      ...serverOptions,
      allowOrigins: [docs.origin, ...(serverOptions.allowOrigins || [])],
    });
    started.push(() => server.stop());
    const browser = await launchBrowser({ ...(options.browser || {}), trustCertPem: server.certPem });
    started.push(() => browser.close());
    const fake = new FakeHost({ signinOrigin: server.signinOrigin, ...(options.fake || {}) });
    await fake.install(browser.context);
    return { docs, server, browser, context: browser.context, page: browser.page, fake, stop: stopAll };
  } catch (err) {
    await stopAll();
    throw err;
  }
}

async function signInThroughPage(env, { username, password } = {}) {
  const authorizeUrl = await env.fake.waitForOpenUrl();
  const callback = await signIn({
    authorizeUrl,
    username: username || env.server.demoUser,
    password: password || env.server.demoPassword,
    certPem: env.server.certPem,
  });
  await env.fake.deliverDeepLink(env.page, [callback]);
  return callback;
}

module.exports = {
  ...paths,
  freePort,
  waitPortClosed,
  request,
  startServer,
  startDocumentServer,
  contentPolicy,
  launchBrowser,
  spkiHash,
  FakeHost,
  signIn,
  parseForm,
  startEnvironment,
  signInThroughPage,
  pageHelpers,
  settingsSettled,
  until,
};
