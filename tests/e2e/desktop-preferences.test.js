'use strict';
// The desktop settings page in Chromium, with a scripted host bridge: loading, keyboard
// recording with the host-side capture, the ends of a recording, saving and its failures.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startDocumentServer, launchBrowser, FakeHost, settingsSettled, until } = require('./support');

const HINT = 'Modifikatortasten plus eine oder zwei weitere Tasten gleichzeitig, z. B. Strg + F + V.';

let docs;
test.before(async () => { docs = await startDocumentServer(); });
test.after(async () => { if (docs) await docs.stop(); });

// Opens the document with a fake host for `platform`, opens the settings dialog and selects
// the desktop page. Returns { page, fake, close }.
async function openDesktopPage(t, { platform = 'linux', preferences, handlers = {} } = {}) {
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const fake = new FakeHost({ platform });
  if (preferences) fake.preferences = { ...fake.preferences, ...preferences };
  fake.handle('save_desktop_preferences', ({ preferences: p }) => {
    fake.preferences = { ...p, shortcut: String(p.shortcut).trim(), warning: null };
    return { ...fake.preferences };
  });
  for (const [command, fn] of Object.entries(handlers)) fake.handle(command, fn);
  await fake.install(browser.context);
  const { page } = browser;
  await page.goto(docs.url('/index.html'));
  await page.waitForSelector('#settings-tab-windows', { state: 'attached' });
  await page.evaluate(() => {
    document.querySelectorAll('dialog[open]').forEach((d) => d.close());
    document.getElementById('settings-dialog').showModal();
    KestoSettings.open();
  });
  await page.click('#settings-tab-windows');
  await settingsSettled(page);
  return { page, fake };
}

const form = '#settings-page-windows form';
const keysText = (page) => page.locator(`${form} .shortcut-keys`).innerText();
const statusText = (page) => page.locator(`${form} .form-error`).textContent();
const shortcutValue = (page) => page.locator(`${form} input[name="shortcut"]`).inputValue();
const captureCalls = (fake) => fake.commandsCalled('set_shortcut_capture').map((c) => c.args.active);

test('the page names the platform only where it must', async (t) => {
  const cases = [
    ['linux', 'Linux-App', 'Beim Anmelden im Hintergrund starten', 'Systemeigene Kürzel sind ausgenommen.'],
    ['windows', 'Windows-App', 'Beim Windows-Start im Hintergrund starten',
      'Windows-eigene Systemkürzel sind ausgenommen.'],
  ];
  for (const [platform, label, autostart, systemShortcuts] of cases) {
    const { page } = await openDesktopPage(t, {
      platform,
      preferences: { shortcut: 'ControlLeft+KeyF+KeyV', closeToTray: true, warning: 'Kürzel gestört.' },
    });
    assert.equal((await page.locator('#settings-tab-windows').innerText()).trim(), label);
    assert.equal(await page.locator('#settings-position').innerText(), `4 / 4 · ${label}`);
    const text = await page.locator(form).innerText();
    assert.match(text, new RegExp(autostart));
    assert.match(text, new RegExp(`erhalten\\. ${systemShortcuts.replace('.', '\\.')}`));
    assert.match(text, /Beim Schließen im Infobereich weiterlaufen/);
    // Loaded from the host: boxes, text, keys and the stored warning.
    assert.equal(await page.locator(`${form} input[name="closeToTray"]`).isChecked(), true);
    assert.equal(await page.locator(`${form} input[name="autostart"]`).isChecked(), false);
    assert.equal(await keysText(page), 'Strg links + F + V');
    assert.equal(await statusText(page), 'Kürzel gestört.');
  }
});

test('without a tray the page says that closing ends kesto', async (t) => {
  for (const [shown, visible] of [[false, true], [true, false]]) {
    let answered;
    const told = new Promise((resolve) => { answered = resolve; });
    const { page } = await openDesktopPage(t, {
      handlers: { tray_shown: () => { setTimeout(answered, 0); return shown; } },
    });
    const hint = page.locator(`${form} [data-tray-missing]`);
    if (visible) {
      await hint.waitFor({ state: 'visible' });
      assert.equal(await hint.innerText(), 'Kein Infobereich gefunden: Solange keiner da ist, beendet Schließen kesto.');
    } else {
      await told;
      assert.equal(await hint.isVisible(), false);
    }
  }
});

test('the tray hint follows a tray host that appears or goes while the page is open', async (t) => {
  let shown = false;
  const { page } = await openDesktopPage(t, { handlers: { tray_shown: () => shown } });
  const hint = page.locator(`${form} [data-tray-missing]`);
  await hint.waitFor({ state: 'visible' });
  shown = true;
  await hint.waitFor({ state: 'hidden' });
  shown = false;
  await hint.waitFor({ state: 'visible' });
});

test('closing the dialog without saving drops the page\'s changes: the next opening shows what is in effect', async (t) => {
  const stored = { autostart: false, closeToTray: true, shortcut: 'Control+KeyK' };
  const { page, fake } = await openDesktopPage(t, { preferences: stored });
  await page.check(`${form} input[name="autostart"]`);
  await page.uncheck(`${form} input[name="closeToTray"]`);
  await page.click(`${form} summary`);
  await page.fill(`${form} input[name="shortcut"]`, 'Control+Alt+KeyP');
  await page.click('#settings-dialog [data-close="settings-dialog"]');
  await page.waitForFunction(() => !document.getElementById('settings-dialog').open);
  assert.equal(fake.commandsCalled('save_desktop_preferences').length, 0);

  await page.evaluate(() => {
    document.getElementById('settings-dialog').showModal();
    KestoSettings.open();
  });
  await page.click('#settings-tab-windows');
  await settingsSettled(page);
  assert.deepEqual({
    autostart: await page.locator(`${form} input[name="autostart"]`).isChecked(),
    closeToTray: await page.locator(`${form} input[name="closeToTray"]`).isChecked(),
    shortcut: await shortcutValue(page),
    keys: await keysText(page),
  }, { ...stored, keys: 'Strg + K' });
});

test('no desktop page where the host names no desktop platform', async (t) => {
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const fake = new FakeHost({ platform: 'web' });
  await fake.install(browser.context);
  await browser.page.goto(docs.url('/index.html'));
  await browser.page.waitForSelector('#settings-tab-offline', { state: 'attached' });
  assert.equal(await browser.page.locator('#settings-tab-windows').count(), 0);
  assert.equal(fake.commandsCalled('desktop_preferences').length, 0);
});

test('recording keeps the largest chord and hands the keys back to the host afterwards', async (t) => {
  const { page, fake } = await openDesktopPage(t);
  await page.click('[data-shortcut-record]');
  await page.waitForSelector('.shortcut-capture[data-recording="true"]');
  assert.equal(await page.locator('[data-shortcut-record]').innerText(), 'Aufnahme beenden');
  assert.equal(await keysText(page), 'Kein Tastenkürzel');

  // Control alone is no shortcut: the recording goes on.
  await page.keyboard.down('Control');
  await page.keyboard.up('Control');
  assert.equal(await page.getAttribute('.shortcut-capture', 'data-recording'), 'true');

  await page.keyboard.down('Control');
  await page.keyboard.down('KeyF');
  await page.keyboard.down('KeyV');
  assert.equal(await keysText(page), 'Strg + F + V');
  await page.keyboard.up('KeyV');
  await page.keyboard.up('KeyF');
  await page.keyboard.up('Control');

  assert.equal(await page.getAttribute('.shortcut-capture', 'data-recording'), 'false');
  assert.equal(await shortcutValue(page), 'Control+KeyF+KeyV');
  assert.equal(await page.locator('.shortcut-hint').innerText(), HINT);
  assert.deepEqual(captureCalls(fake), [true, false]);

  // With sides told apart, the left Control key is recorded as such.
  await page.check('[data-shortcut-sides]');
  await page.click('[data-shortcut-record]');
  await page.waitForSelector('.shortcut-capture[data-recording="true"]');
  await page.keyboard.down('Control');
  await page.keyboard.press('KeyV');
  await page.keyboard.up('Control');
  assert.equal(await shortcutValue(page), 'ControlLeft+KeyV');
  assert.equal(await keysText(page), 'Strg links + V');
});

test('the ends of a recording: three keys, Escape, closing the dialog, clearing', async (t) => {
  const { page, fake } = await openDesktopPage(t, { preferences: { shortcut: 'Alt+KeyK' } });
  const record = async () => {
    await page.click('[data-shortcut-record]');
    await page.waitForSelector('.shortcut-capture[data-recording="true"]');
  };

  // Three ordinary keys at once: discarded at the next key up, the earlier text stays.
  await record();
  await page.keyboard.down('Control');
  await page.keyboard.down('KeyF');
  await page.keyboard.down('KeyV');
  await page.keyboard.down('KeyX');
  assert.equal(await page.locator('.shortcut-hint').innerText(), 'Höchstens zwei weitere Tasten gleichzeitig.');
  await page.keyboard.up('KeyX');
  assert.equal(await page.getAttribute('.shortcut-capture', 'data-recording'), 'false');
  assert.equal(await statusText(page), 'Aufnahme verworfen: Höchstens zwei zusätzliche Tasten sind möglich.');
  assert.equal(await shortcutValue(page), 'Alt+KeyK');
  for (const key of ['KeyV', 'KeyF', 'Control']) await page.keyboard.up(key);

  // Escape alone ends the recording without closing the dialog; Control+Escape is a chord.
  await record();
  await page.keyboard.press('Escape');
  assert.equal(await page.getAttribute('.shortcut-capture', 'data-recording'), 'false');
  assert.equal(await page.evaluate(() => document.getElementById('settings-dialog').open), true);
  assert.equal(await shortcutValue(page), 'Alt+KeyK');
  await record();
  await page.keyboard.press('Control+Escape');
  assert.equal(await shortcutValue(page), 'Control+Escape');

  // Closing the settings dialog discards the recording and ends the host-side capture; the
  // unsaved text goes too, back to the stored shortcut.
  await record();
  await page.keyboard.down('Shift');
  await page.keyboard.down('KeyQ');
  fake.calls.length = 0;
  await page.evaluate(() => document.getElementById('settings-dialog').close());
  await page.keyboard.up('KeyQ');
  await page.keyboard.up('Shift');
  assert.equal(await shortcutValue(page), 'Alt+KeyK');
  assert.deepEqual(captureCalls(fake), [false]);

  // The clear button empties the field.
  await page.evaluate(() => document.getElementById('settings-dialog').showModal());
  await page.click('[data-shortcut-clear]');
  assert.equal(await shortcutValue(page), '');
  assert.equal(await keysText(page), 'Kein Tastenkürzel');
});

test('a refused capture is shown and nothing records', async (t) => {
  const { page } = await openDesktopPage(t, {
    handlers: { set_shortcut_capture: () => { throw new Error('Die Tastaturüberwachung konnte nicht gestartet werden.'); } },
  });
  await page.click('[data-shortcut-record]');
  await page.waitForFunction(() => document.querySelector('#settings-page-windows .form-error').textContent !== '');
  assert.equal(await statusText(page), 'Die Tastaturüberwachung konnte nicht gestartet werden.');
  assert.equal(await page.getAttribute('.shortcut-capture', 'data-recording'), 'false');
});

test('saving sends the page, shows the answer, and a refusal keeps what was typed', async (t) => {
  let refuse = false;
  const { page, fake } = await openDesktopPage(t, {
    preferences: { shortcut: 'Control+KeyK', warning: 'Alte Warnung.' },
    handlers: {
      save_desktop_preferences: ({ preferences: p }) => {
        if (refuse) throw new Error('Diese Kombination ist von Windows reserviert.');
        fake.preferences = { ...p, shortcut: p.shortcut.trim(), warning: null };
        return { ...fake.preferences };
      },
    },
  });
  await page.check(`${form} input[name="autostart"]`);
  await page.click(`${form} summary`);
  await page.fill(`${form} input[name="shortcut"]`, '  Control+Shift+KeyV ');
  assert.equal(await keysText(page), 'Strg + Shift + V');
  await page.click(`${form} button[type="submit"]`);
  await page.waitForFunction(() => document.querySelector('#settings-page-windows .form-error').textContent === 'App-Einstellungen gespeichert.');
  const sent = fake.commandsCalled('save_desktop_preferences').at(-1).args;
  assert.deepEqual(sent, {
    preferences: { autostart: true, closeToTray: false, shortcut: '  Control+Shift+KeyV ' },
  });
  assert.equal(await shortcutValue(page), 'Control+Shift+KeyV');

  refuse = true;
  await page.fill(`${form} input[name="shortcut"]`, 'Super+KeyL');
  await page.uncheck(`${form} input[name="autostart"]`);
  await page.click(`${form} button[type="submit"]`);
  await page.waitForFunction(() => document.querySelector('#settings-page-windows .form-error').textContent.includes('reserviert'));
  assert.equal(await statusText(page), 'Diese Kombination ist von Windows reserviert.');
  assert.equal(await shortcutValue(page), 'Super+KeyL');
  assert.equal(await page.locator(`${form} input[name="autostart"]`).isChecked(), false);
  assert.equal(await page.locator(`${form} button[type="submit"]`).isDisabled(), false);
  // Pressing Enter in the field saves through the page; the browser never submits the form.
  const url = page.url();
  const saves = fake.commandsCalled('save_desktop_preferences').length;
  await page.evaluate(() => { window.__notReloaded = true; });
  await page.press(`${form} input[name="shortcut"]`, 'Enter');
  await until('the save that Enter asked for', () => fake.commandsCalled('save_desktop_preferences').length > saves);
  assert.equal(page.url(), url);
  assert.equal(await page.evaluate(() => window.__notReloaded), true);
});

test('the capture area takes the same red focus ring as the controls around it', async (t) => {
  const { page } = await openDesktopPage(t);
  await page.focus(`${form} input[name="closeToTray"]`);
  await page.keyboard.press('Tab');
  await page.waitForFunction(() => document.activeElement.classList.contains('shortcut-capture'));
  const ring = await page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return { outline: style.outlineStyle, shadow: style.boxShadow };
  });
  assert.deepEqual(ring, { outline: 'none', shadow: 'rgb(237, 98, 104) 0px 0px 0px 2px inset' });
});
