'use strict';
// The real kesto.exe under wine, its page in a real Chromium through the stand-in WebView2 engine
// (tests/windows/standin), against the reference server over HTTPS: the sign-in through the
// browser and a second start, and what the program does with its web view afterwards.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startServer } = require('../../e2e/support/server');
const { signIn } = require('../../e2e/support/signin');
const { startEngine } = require('../standin/driver');
const { Wine, TESTS_DIR } = require('./wine');

const PAGE_ORIGIN = 'https://kesto-app.localhost';
const SESSION_TARGET = 'app.kesto.desktop/session/https://127.0.0.1:8443';
const SHOTS = path.join(TESTS_DIR, 'e2e-screenshots');

describe('kesto.exe with its page in Chromium', () => {
  let server;
  let engine;
  let wine;
  let kesto;

  const page = () => engine.page();
  const shot = async (name) => {
    fs.mkdirSync(SHOTS, { recursive: true });
    await page().screenshot({ path: path.join(SHOTS, `${name}.png`) });
  };
  const shows = (text) => engine.until(`"${text}" on the page`,
    async () => page() && (await page().getByText(text, { exact: true }).first().isVisible()));

  before(async () => {
    server = await startServer({ allowOrigins: [PAGE_ORIGIN] });
    engine = await startEngine({ trustCertPem: server.certPem });
    wine = new Wine(engine);
  });

  after(async () => {
    if (wine) {
      await wine.stop();
      wine.cleanup();
    }
    if (engine) await engine.close();
    if (server) await server.stop();
  });

  it('first start signed out: the sign-in prompt, the browser, a second start with the callback, the list', async () => {
    kesto = wine.start('standin/kesto.exe');
    await shows('Bei Kesto anmelden');
    await shot('01-signed-out-prompt');
    const hello = engine.messages.find((m) => m.op === 'hello');
    assert.equal(hello.entry, 'loader', 'the loader beside the program is taken');
    assert.equal(hello.options.customCrashReporting, true, 'crash reports stay on this computer');

    await page().getByText('Zur Anmeldung', { exact: true }).click();
    const authorize = await engine.until('the authorise URL handed to the desktop',
      () => wine.openedUrls().find((u) => u.startsWith(server.signinOrigin)));
    const callback = await signIn({ authorizeUrl: authorize, username: 'demo', password: server.demoPassword,
      certPem: server.certPem });
    const second = wine.start('standin/kesto.exe', [callback]);
    assert.equal(await second.ended, 0, second.log());

    await shows('E-Mail-Postfach');
    await shot('02-list-after-sign-in');
    const stored = await wine.probe('credential', SESSION_TARGET);
    assert.match(stored.output, /^found [1-9]/, 'the session is in the Credential Manager');
    assert.deepEqual(engine.faults, []);
  });

  it('hands the keyboard to the page once the view exists and again when the window is activated', async () => {
    const focusCalls = () => engine.messages.filter((m) => m.op === 'focus').length;
    assert.ok(focusCalls() >= 1, 'the page got the focus without a click');
    const before = focusCalls();
    await wine.probe('window', 'activate');
    await engine.until('the focus handed on after activation', () => focusCalls() > before);
  });

  it('keeps browser keys off and the context menu for text fields only', async () => {
    const setting = (name) => engine.messages.filter((m) => m.op === 'setting' && m.name === name).at(-1)?.value;
    assert.equal(setting('AreBrowserAcceleratorKeysEnabled'), false);
    assert.equal(setting('AreDevToolsEnabled'), false);
    assert.equal(setting('AreDefaultContextMenusEnabled'), true);
    const prevented = await page().evaluate(() => ['#search', 'h1, h2'].map((selector) => {
      const target = document.querySelector(selector);
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      return [selector, event.defaultPrevented];
    }));
    assert.deepEqual(prevented, [['#search', false], ['h1, h2', true]]);
  });

  it('tells the page it is hidden while the window is minimised, and shown again after', async () => {
    const state = () => page().evaluate(() => document.visibilityState);
    await wine.probe('window', 'minimize');
    await engine.until('the page hidden', async () => (await state()) === 'hidden');
    await wine.probe('window', 'restore');
    await engine.until('the page visible', async () => (await state()) === 'visible');
  });

  it('restarts signed in: the list without a prompt', async () => {
    const before = engine.session();
    await wine.stop();
    kesto = wine.start('standin/kesto.exe');
    await engine.until('the view of the new start', () => engine.session() !== before && engine.page());
    await shows('E-Mail-Postfach');
    await shot('03-restart-signed-in');
    assert.equal(await page().getByText('Bei Kesto anmelden', { exact: true }).first().isVisible(), false,
      'no sign-in prompt');
  });

  it('shows the list again after the page process crashed, without a restart', async () => {
    const environments = engine.messages.filter((m) => m.op === 'hello').length;
    const crashed = page();
    await engine.crashRenderer();
    await engine.until('a new page after the crash', () => page() !== crashed);
    await shows('E-Mail-Postfach');
    await shot('04-after-renderer-crash');
    assert.equal(engine.messages.filter((m) => m.op === 'hello').length, environments, 'same environment');
    assert.equal(kesto.exitCode, null, 'still the same kesto.exe');
  });

  it('makes environment and view again after the browser process ended', async () => {
    const environments = engine.messages.filter((m) => m.op === 'hello').length;
    await engine.endBrowser();
    await engine.until('a new environment', () => engine.messages.filter((m) => m.op === 'hello').length > environments);
    await shows('E-Mail-Postfach');
    await shot('05-after-browser-ended');
    assert.equal(kesto.exitCode, null, 'still the same kesto.exe');
    assert.deepEqual(engine.faults, []);
  });
});
