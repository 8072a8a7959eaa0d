'use strict';
// The real kesto.exe under wine, its page in a real Chromium through the stand-in WebView2 engine
// (tests/windows/standin), against the reference server over HTTPS: the sign-in through the
// browser and a second start, what the program does with its web view afterwards, a copied
// password on the Windows clipboard, the desktop settings in a profile folder whose name is not
// ASCII, and the window in the tray. One program start serves every step that allows it.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startServer } = require('../../e2e/support/server');
const { startEngine } = require('../standin/driver');
const { Wine, TESTS_DIR } = require('./wine');

const REPO = path.resolve(__dirname, '..', '..', '..');
const PAGE_ORIGIN = 'https://kesto-app.localhost';
const SESSION_TARGET = 'app.kesto.desktop/session/https://127.0.0.1:8443';
const SHOTS = path.join(TESTS_DIR, 'e2e-screenshots');
// The privacy formats a password on the clipboard carries: no clipboard history, no cloud
// clipboard, no clipboard monitors.
const PRIVACY_FORMATS = ['ExcludeClipboardContentFromMonitorProcessing', 'CanIncludeInClipboardHistory',
  'CanUploadToCloudClipboard'];
// The stored shortcut of the settings step, and the same keys for SendInput.
const SHORTCUT = 'Control+Shift+KeyK';
const SHORTCUT_KEYS = ['Control', 'Shift', 'K'];

// What a browser would do with the authorise URL: the project's own stand-in for one, printing
// the callback instead of starting a client.
// The Windows clipboard as the probe reads it: its text, and its registered formats with the
// DWORD each holds (null for one that holds something else).
async function readClipboard(wine) {
  const { output } = await wine.probe('clipboard');
  const lines = output.split(/\r?\n/);
  const text = lines.find((l) => l.startsWith('text '))?.slice('text '.length);
  const formats = new Map(lines.filter((l) => l.startsWith('format ')).map((l) => {
    const [, name, value = null] = l.split(' ');
    return [name, value];
  }));
  return { text, formats };
}

function demoSignin(authorizeUrl, server) {
  return new Promise((resolve, reject) => {
    execFile(path.join(REPO, 'scripts', 'demo-signin'),
      ['--print', '--cert', path.join(server.certDir, 'cert.pem'), authorizeUrl],
      { env: { ...process.env, KESTO_DEMO_PASSWORD: server.demoPassword } },
      (error, stdout, stderr) => (error ? reject(new Error(`demo-signin: ${stderr}`)) : resolve(stdout.trim())));
  });
}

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
  const windowState = async () => {
    const { output } = await wine.probe('window', 'state');
    return Object.fromEntries([...output.matchAll(/(\w+)=(\d)/g)].map(([, k, v]) => [k, v === '1']));
  };
  const requested = (method, requestPath) => engine.until(`${method} ${requestPath} at the server`,
    async () => (await server.state()).recentRequests.some((r) => r.method === method && r.path === requestPath));
  // Every confidential value of the demo account, read from the server under a session of its own.
  const confidentialValues = async () => {
    const { token } = await server.control('/test-control/sessions', { body: { username: 'demo' } });
    const headers = { Authorization: `Bearer ${token}` };
    const api = async (p) => (await server.request(p, { headers })).json;
    const csrf = await api('/csrf');
    const unlocked = await server.request('/kesto/unlock', { method: 'POST',
      headers: { ...headers, 'csrf-token': csrf.csrfToken, 'Content-Type': 'application/json' },
      body: JSON.stringify({ password: server.demoPassword }) });
    assert.ok(unlocked.status < 300, unlocked.text);
    const values = [server.demoPassword];
    for (const e of (await api('/kesto')).entries) {
      const q = e.groupId ? `?groupId=${encodeURIComponent(e.groupId)}` : '';
      const { entry } = await api(`/kesto/entries/${encodeURIComponent(e.id)}${q}`);
      if (entry.password) values.push(entry.password);
      if (entry.secret && entry.text) values.push(entry.text);
      for (const pair of entry.pairs || []) if (pair.secret && pair.value) values.push(pair.value);
    }
    return values;
  };
  // Opens a password entry's detail, unlocking it with the account password when the server
  // asks, and reveals the password: its text.
  const revealPassword = async (title) => {
    await page().getByRole('button', { name: `${title} öffnen`, exact: true }).first().click();
    const asked = page().locator('#unlock-dialog[open], #detail-dialog[open] [data-reveal]').first();
    await asked.waitFor();
    if (await page().locator('#unlock-dialog[open]').count()) {
      await shot(`unlock-${title}`);
      await page().locator('#unlock-password').fill(server.demoPassword);
      await page().locator('#unlock-password').press('Enter');
    }
    const reveal = page().getByRole('button', { name: 'Passwort anzeigen', exact: true });
    await reveal.click();
    await page().getByRole('button', { name: 'Passwort verbergen', exact: true }).waitFor();
    const value = page().locator('#detail-dialog code.detail-value:not(.masked)');
    return engine.until('the revealed password', async () => {
      for (const text of await value.allInnerTexts()) if (text !== 'alex@example.org' && /^\S{8,}$/.test(text)) return text;
      return null;
    });
  };
  const desktopSettings = async () => {
    await page().getByRole('button', { name: 'Einstellungen öffnen', exact: true }).click();
    await page().locator('#settings-tab-windows').click();
    const form = page().locator('#settings-page-windows form');
    await form.locator('.shortcut-keys').waitFor();
    // The pages slide into place: the desktop page is the one in view.
    await engine.until('the desktop page in view', () => form.evaluate((el) => {
      const view = el.closest('.settings-viewport').getBoundingClientRect();
      const box = el.getBoundingClientRect();
      return box.left >= view.left - 1 && box.right <= view.right + 1;
    }));
    return form;
  };

  before(async () => {
    server = await startServer({ allowOrigins: [PAGE_ORIGIN] });
    engine = await startEngine({ trustCertPem: server.certPem });
    wine = new Wine(engine);
  });

  after(async () => {
    if (wine) {
      await wine.stop();
      await wine.probe('profile-restore');
      if (profile) fs.rmSync(path.dirname(profile), { recursive: true, force: true });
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
    const callback = await demoSignin(authorize, server);
    assert.match(callback, /^kesto:\/\/auth\/callback\?/);
    const second = wine.start('standin/kesto.exe', [callback]);
    assert.equal(await second.ended, 0, second.log());

    await shows('E-Mail-Postfach');
    await shot('02-list-after-sign-in');
    const stored = await wine.probe('credential', SESSION_TARGET);
    assert.match(stored.output, /^found [1-9]/, 'the session is in the Credential Manager');
    assert.deepEqual(engine.faults, []);
  });

  it('keeps the token nowhere on disk: not in the wine prefix, the program folder or the page storage', async () => {
    const prefix = process.env.WINEPREFIX;
    const within = (dir, skip = []) => fs.readdirSync(dir).filter((f) => !skip.includes(f)).map((f) => path.join(dir, f));
    // The whole prefix (its registry included) but wine's own system libraries.
    const places = [...within(path.join(prefix, 'drive_c'), ['windows']),
      ...within(path.join(prefix, 'drive_c', 'windows'), ['system32', 'syswow64', 'winsxs']),
      ...within(prefix).filter((f) => f.endsWith('.reg')), path.join(TESTS_DIR, 'standin'), ...engine.profiles()];
    const { output } = await wine.probe('token-on-disk', SESSION_TARGET, ...places.map(Wine.windowsPath));
    const [, files, found] = /searched (\d+) files, found (\d+)/.exec(output) || [];
    assert.ok(Number(files) > 20, `the search read the files: ${output}`);
    assert.equal(Number(found), 0, output);
  });

  it('hands the keyboard to the page once the view exists and again when the window is activated', async () => {
    const focusCalls = () => engine.messages.filter((m) => m.op === 'focus').length;
    assert.ok(focusCalls() >= 1, 'the page got the focus without a click');
    const before = focusCalls();
    await wine.probe('window', 'activate');
    await engine.until('the focus handed on after activation', () => focusCalls() > before);
  });

  it('copies from the event loop, after the page message handler has returned', async () => {
    // The engine holds the clipboard open while the handler runs (standin/engine.cpp): a copy
    // made inside the handler would fail after its retries.
    const answer = await page().evaluate(() => window.KESTO_NATIVE.writeText('nach dem Handler')
      .then(() => 'ok', (error) => String(error && error.message ? error.message : error)));
    assert.equal(answer, 'ok');
    // Wine lets a second opener into a clipboard opened without a window, so the probe may read
    // while the program is still writing: wait for the whole write.
    await engine.until('the text with its privacy format on the Windows clipboard', async () => {
      const { text, formats } = await readClipboard(wine);
      return text === 'nach dem Handler' && formats.has('ExcludeClipboardContentFromMonitorProcessing');
    });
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

  it('restarts signed in: the list from the server without a prompt, an offline copy without secrets', async () => {
    const before = engine.session();
    await wine.stop();
    await server.control('/test-control/recent/clear', { body: {} });
    kesto = wine.start('standin/kesto.exe');
    await engine.until('the view of the new start', () => engine.session() !== before && engine.page());
    await shows('E-Mail-Postfach');
    await shot('03-restart-signed-in');
    assert.equal(await page().getByText('Bei Kesto anmelden', { exact: true }).first().isVisible(), false,
      'no sign-in prompt');
    await requested('GET', '/kesto');

    const stored = await page().evaluate(() => Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`).join('\n'));
    assert.match(stored, /kesto:offline:v1:.*E-Mail-Postfach/, 'the offline copy holds the list');
    const secrets = await confidentialValues();
    assert.ok(secrets.length > 6, 'the demo has confidential values to look for');
    for (const secret of secrets) {
      // A short value (a PIN) may occur inside a number by chance: looked for as a JSON string.
      const needle = secret.length >= 8 ? secret : JSON.stringify(secret);
      assert.equal(stored.includes(needle), false, `a confidential value (${secret.length} chars) is in the offline copy`);
    }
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

  let password;
  it('unlocks a password entry with the account password, reveals it and copies it with the privacy formats', async () => {
    password = await revealPassword('E-Mail-Postfach');
    await shot('06-detail-revealed');
    await page().getByRole('button', { name: 'Passwort kopieren', exact: true }).click();
    // The whole write, not a read in the middle of it (see above).
    const { formats } = await engine.until('the password and its privacy formats on the Windows clipboard', async () => {
      const clipboard = await readClipboard(wine);
      return clipboard.text === password && PRIVACY_FORMATS.every((f) => clipboard.formats.has(f)) && clipboard;
    });
    const shown = [...formats].join(', ');
    // Each privacy format present, and the two permissions it asks for refused (0).
    for (const format of PRIVACY_FORMATS) assert.ok(formats.has(format), `${format} in ${shown}`);
    for (const format of PRIVACY_FORMATS.slice(1)) assert.equal(formats.get(format), '0', `${format} 0 in ${shown}`);
    await shot('07-copied');
  });

  it('refuses a navigation away from its page', async () => {
    await page().keyboard.press('Escape');
    await page().evaluate(() => { location.href = 'https://example.org/away'; }).catch(() => {});
    const away = await engine.until('the navigation put to the program',
      () => engine.asked.find((q) => q.op === 'navigationStarting' && q.uri === 'https://example.org/away' && q.answer));
    assert.equal(away.answer.cancel, true);
    assert.equal(away.frame, false);
    assert.ok(page().url().startsWith(`${PAGE_ORIGIN}/`), page().url());
    await shows('E-Mail-Postfach');
  });

  let profile;
  it('keeps close-to-tray and a recorded shortcut in the roaming folder of a profile named "Jürgen Weiß"', async () => {
    // Close-to-tray is off: the window's close ends the program.
    await wine.probe('window', 'close');
    assert.equal(await kesto.ended, 0, kesto.log());
    const made = await wine.probe('profile', 'C:\\users');
    assert.equal(made.status, 0, made.output);
    profile = path.join(process.env.WINEPREFIX, 'drive_c', 'users', 'Jürgen Weiß', 'AppData');
    const file = path.join(profile, 'Roaming', 'app.kesto.desktop', 'desktop-preferences.json');

    const before = engine.session();
    kesto = wine.start('standin/kesto.exe');
    await engine.until('the view of the new start', () => engine.session() !== before && engine.page());
    const hello = engine.messages.filter((m) => m.op === 'hello').at(-1);
    assert.match(hello.userDataFolder, /\\Jürgen Weiß\\AppData\\Local\\/, 'the page storage in the profile');
    await shows('E-Mail-Postfach');

    const form = await desktopSettings();
    await form.locator('input[name="closeToTray"]').check();
    await form.getByRole('button', { name: 'Aufnehmen', exact: true }).click();
    await form.locator('.shortcut-capture[data-recording="true"]').waitFor();
    for (const key of ['Control', 'Shift', 'KeyK']) await page().keyboard.down(key);
    for (const key of ['KeyK', 'Shift', 'Control']) await page().keyboard.up(key);
    await form.locator('.shortcut-capture[data-recording="false"]').waitFor();
    assert.equal(await form.locator('input[name="shortcut"]').inputValue(), SHORTCUT);
    await shot('08-desktop-settings-recorded');
    await form.getByRole('button', { name: 'App-Einstellungen speichern', exact: true }).click();
    await engine.until('the saved settings', async () => (await form.locator('.form-error').textContent())
      === 'App-Einstellungen gespeichert.');
    await shot('09-desktop-settings-saved');
    const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.equal(saved.closeToTray, true);
    assert.equal(saved.shortcut, SHORTCUT);
    await page().keyboard.press('Escape');
    await engine.until('the settings closed', async () => !(await page().locator('#settings-dialog[open]').count()));
  });

  it('closes into the tray: the page hears it and wipes the revealed value', async () => {
    assert.ok(profile, 'the settings step ran');
    await server.control('/test-control/recent/clear', { body: {} });
    const revealed = await revealPassword('E-Mail-Postfach');
    await page().evaluate(() => addEventListener('kesto:clear-secrets', () => { window.heardHidden = true; }));
    await wine.probe('window', 'close');
    await engine.until('the window in the tray', async () => !(await windowState()).visible);
    await engine.until('the page told', () => page().evaluate(() => window.heardHidden === true));
    await engine.until('the page hidden', async () => (await page().evaluate(() => document.visibilityState)) === 'hidden');
    assert.equal(await page().locator('#detail-dialog[open]').count(), 0, 'the detail is closed');
    assert.equal((await page().content()).includes(revealed), false, 'the revealed value is gone');
    await requested('POST', '/kesto/lock');
    assert.equal(kesto.exitCode, null, 'still running in the tray');
  });

  // The probe sends the keys only once the program and wine's desktop have handled what the hide
  // queued: wine's desktop may set the modifiers to the X keyboard's state when the pointer enters
  // it, which in the middle of the chord would let go of keys SendInput holds. On a failure its
  // output says whether every key was held together.
  it('shows the window again with the stored shortcut sent through SendInput', async () => {
    const sent = await wine.probe('keys', ...SHORTCUT_KEYS);
    assert.equal(sent.status, 0, sent.output);
    await engine.until('the window shown by the shortcut', async () => (await windowState()).visible, 30000)
      .catch(async (error) => { throw new Error(`${error.message} (${sent.output.trim()}; ${kesto.log()})`); });
    await engine.until('the page visible', async () => (await page().evaluate(() => document.visibilityState)) === 'visible');
    await shows('E-Mail-Postfach');
    await shot('10-shown-by-shortcut');
  });

  it('ends with 0 through the tray menu\'s "kesto beenden"', async () => {
    // The tray menu: "kesto öffnen", then "kesto beenden".
    const chosen = await wine.probe('tray', '2');
    assert.equal(chosen.status, 0, chosen.output);
    assert.equal(await kesto.ended, 0, kesto.log());
  });

  it('reads the desktop settings back from the profile after a restart', async () => {
    assert.ok(profile, 'the settings step ran');
    const before = engine.session();
    kesto = wine.start('standin/kesto.exe');
    await engine.until('the view of the new start', () => engine.session() !== before && engine.page());
    await shows('E-Mail-Postfach');
    const form = await desktopSettings();
    await engine.until('the stored shortcut', async () => (await form.locator('input[name="shortcut"]').inputValue()) === SHORTCUT);
    assert.equal(await form.locator('input[name="closeToTray"]').isChecked(), true);
    await shot('11-settings-after-restart');
    assert.deepEqual(engine.faults, []);
  });
});
