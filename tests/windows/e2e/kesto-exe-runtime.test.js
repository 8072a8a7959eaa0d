'use strict';
// The other way kesto.exe finds its engine: no WebView2Loader.dll beside it, an Evergreen
// runtime registered for the user (EdgeUpdate's client key with "pv" and "location") whose
// EmbeddedBrowserWebView.dll is the stand-in engine. And what the start reads ahead for the page.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startServer } = require('../../e2e/support/server');
const { startEngine } = require('../standin/driver');
const { Wine, TESTS_DIR } = require('./wine');

const SESSION_TARGET = 'app.kesto.desktop/session/https://127.0.0.1:8443';
const CLIENT_KEY = 'HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}';

describe('kesto.exe with a registered runtime', () => {
  let server;
  let engine;
  let wine;

  before(async () => {
    server = await startServer({ allowOrigins: ['https://kesto-app.localhost'] });
    engine = await startEngine({ trustCertPem: server.certPem });
    wine = new Wine(engine);
  });

  after(async () => {
    if (wine) {
      await wine.stop();
      await wine.builtin(['reg', 'delete', CLIENT_KEY, '/f']);
      await wine.probe('credential-delete', SESSION_TARGET);
      wine.cleanup();
    }
    if (engine) await engine.close();
    if (server) await server.stop();
  });

  it('takes the runtime client DLL from the registration and shows the page', async () => {
    const runtime = path.join(TESTS_DIR, 'standin-runtime');
    const version = fs.readdirSync(runtime)[0];
    for (const [name, value] of [['pv', version], ['location', Wine.windowsPath(runtime)]]) {
      const r = await wine.builtin(['reg', 'add', CLIENT_KEY, '/v', name, '/d', value, '/f']);
      assert.equal(r.status, 0, r.output);
    }
    // The program beside the tests has no loader next to it.
    assert.ok(!fs.existsSync(path.join(TESTS_DIR, 'WebView2Loader.dll')));
    wine.start('kesto.exe');
    const hello = await engine.until('the engine started', () => engine.messages.find((m) => m.op === 'hello'));
    assert.equal(hello.entry, 'runtime');
    assert.equal(hello.options.targetVersion, version, 'the installed version is asked for');
    await engine.until('the page', async () => engine.page()
      && (await engine.page().locator('#login-link, .entries-grid').first().count()) > 0);
    assert.deepEqual(engine.faults, []);
  });

  // The stored sign-in is read while the window is still being made; the page's first
  // read_session takes it. A page that loaded without asking (its scripts failed) must not leave
  // it waiting in the program: a later read asks the Credential Manager again.
  it('lets go of the sign-in read ahead once the page has loaded without asking for it', async () => {
    await wine.stop();
    const { token } = await server.control('/test-control/sessions', { body: { username: 'demo' } });
    const written = await wine.probe('credential-write', SESSION_TARGET, token);
    assert.equal(written.status, 0, written.output);
    const before = engine.session();
    const raised = () => engine.messages.filter((m) => m.op === 'navigationCompletedRaised').length;
    const seen = raised();
    engine.blockScripts(true);
    try {
      const kesto = wine.start('standin/kesto.exe');
      // Once seen under load: no new page within the wait. What the program said and whether an
      // earlier instance's window was still there tell a lost hand-over from a slow engine.
      await engine.until('the page loaded without its scripts', () => engine.session() !== before && raised() > seen)
        .catch(async (error) => {
          const earlier = await wine.probe('window', 'state');
          throw new Error(`${error.message} (program ${kesto.exitCode === null ? 'running' : `ended with ${kesto.exitCode}`}: `
            + `${kesto.log().trim() || 'no output'}; main window: ${earlier.output.trim()})`);
        });
    } finally {
      engine.blockScripts(false);
    }
    const deleted = await wine.probe('credential-delete', SESSION_TARGET);
    assert.equal(deleted.status, 0, deleted.output);
    await engine.page().reload();
    await engine.until('the sign-in prompt', async () => engine.page()
      && (await engine.page().getByText('Bei Kesto anmelden', { exact: true }).first().isVisible()));
    assert.deepEqual(engine.faults, []);
  });
});
