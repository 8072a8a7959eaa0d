'use strict';
// The other way kesto.exe finds its engine: no WebView2Loader.dll beside it, an Evergreen
// runtime registered for the user (EdgeUpdate's client key with "pv" and "location") whose
// EmbeddedBrowserWebView.dll is the stand-in engine.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startServer } = require('../../e2e/support/server');
const { startEngine } = require('../standin/driver');
const { Wine, TESTS_DIR } = require('./wine');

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
});
