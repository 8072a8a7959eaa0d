'use strict';
// The settings dialog and the connectivity wiring in Chromium against the reference server over
// HTTPS: page navigation by keys and by touch, the security setting with the account password and
// "lock now", the tile preference, and an offline change shown in the banner and discarded.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./support');

describe('settings dialog and connectivity', () => {
  let env;
  let page;
  let token;

  const { text, isOpen, toastText, api } = h.pageHelpers(() => ({ page, server: env.server, token }));
  const selectedTab = () => page.$eval('#settings-categories [aria-selected="true"]', (el) => el.id);

  async function openSettings() {
    await page.click('#account');
    await page.waitForSelector('#settings-dialog[open]');
    await h.settingsSettled(page);
  }

  // Chooses a page by its tab and waits until it has slid into place.
  async function showPage(id) {
    await page.click(`#settings-tab-${id}`);
    await h.settingsSettled(page);
  }

  async function closeSettings() {
    // The viewport follows the height of the page shown, and the bottom buttons with it.
    await h.settingsSettled(page);
    await page.click('#settings-dialog .settings-bottom [data-close="settings-dialog"]');
    await page.waitForFunction(() => !document.getElementById('settings-dialog').open);
  }

  // Waits until the viewport's height has settled on the active page's own height.
  async function fittedHeight() {
    await page.waitForFunction(() => {
      const tab = document.querySelector('#settings-categories [aria-selected="true"]');
      const pageEl = document.getElementById(tab.getAttribute('aria-controls'));
      const viewport = document.querySelector('.settings-viewport');
      return viewport.style.height === `${pageEl.scrollHeight}px`;
    });
    return page.$eval('.settings-viewport', (el) => parseFloat(el.style.height));
  }

  before(async () => {
    env = await h.startEnvironment({
      browser: { contextOptions: { viewport: { width: 1200, height: 820 }, hasTouch: true } },
    });
    page = env.page;
    token = (await env.server.control('/test-control/sessions', { body: { username: 'demo' } })).token;
    env.fake.session = token;
    // The repeating timers the page holds at any moment (their intervals), to see that nothing
    // wakes the page while there is nothing to do.
    await page.addInitScript(() => {
      const live = new Map();
      const { setInterval: set, clearInterval: clear } = window;
      window.setInterval = (fn, ms, ...args) => {
        const id = set.call(window, fn, ms, ...args);
        live.set(id, ms);
        return id;
      };
      window.clearInterval = (id) => {
        live.delete(id);
        return clear.call(window, id);
      };
      window.__intervals = () => [...live.values()];
    });
    await page.goto(env.docs.url('/index.html'));
    await page.waitForSelector('[data-open="mail"]');
    await page.waitForSelector('#settings-tab-offline', { state: 'attached' });
  });

  after(async () => {
    if (env) await env.stop();
  });

  it('registers pages only with valid names and only once', async () => {
    const result = await page.evaluate(() => {
      const attempt = (page) => {
        try {
          KestoSettings.add(page);
          return 'ok';
        } catch (error) {
          return error.message;
        }
      };
      return [
        attempt({ id: 'Offline', label: 'Gross' }),
        attempt({ id: 'extra', label: 'Extra', icon: 'wifi2' }),
        attempt({ id: 'offline', label: 'Nochmal', content: document.createElement('p') }),
        document.querySelectorAll('#settings-categories [role="tab"]').length,
      ];
    });
    assert.deepEqual(result, ['Ungültige Einstellungskategorie.', 'Ungültige Einstellungskategorie.', 'ok', 4]);
    assert.deepEqual(await page.$$eval('#settings-categories [role="tab"]', (tabs) => tabs.map((t) => t.textContent.trim())),
      ['Darstellung', 'Sicherheit', 'Offline & Sync', 'Linux-App']);
  });

  it('moves between pages by keys, wrapping around, and fits the height of each page', async () => {
    await openSettings();
    await page.focus('#settings-tab-appearance');
    assert.equal(await page.getAttribute('#settings-categories', 'aria-orientation'), 'vertical');
    await page.keyboard.press('ArrowDown');
    assert.equal(await selectedTab(), 'settings-tab-security');
    assert.equal(await text('#settings-position'), '2 / 4 · Sicherheit');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'settings-tab-security');
    assert.equal(await page.$eval('#settings-page-appearance', (el) => el.inert), true);
    const tall = await fittedHeight();

    await page.keyboard.press('ArrowRight');
    assert.equal(await selectedTab(), 'settings-tab-security', 'sideways keys do nothing on a wide window');
    await page.keyboard.press('End');
    assert.equal(await text('#settings-position'), '4 / 4 · Linux-App');
    await page.keyboard.press('ArrowDown');
    assert.equal(await text('#settings-position'), '1 / 4 · Darstellung');
    await page.keyboard.press('ArrowUp');
    assert.equal(await selectedTab(), 'settings-tab-windows');
    await page.keyboard.press('ArrowUp');
    assert.equal(await selectedTab(), 'settings-tab-offline');
    assert.match(await page.$eval('#settings-pages', (el) => el.style.transform), /translate3d\(-200%/);
    const short = await fittedHeight();
    assert.ok(short < tall, `the offline page (${short}px) is shorter than the security page (${tall}px)`);

    // The dialog reopens on the page last shown.
    await closeSettings();
    await openSettings();
    assert.equal(await selectedTab(), 'settings-tab-offline');

    await page.setViewportSize({ width: 400, height: 800 });
    await page.waitForFunction(() => document.getElementById('settings-categories').getAttribute('aria-orientation') === 'horizontal');
    await page.focus('#settings-tab-offline');
    await page.keyboard.press('ArrowRight');
    assert.equal(await selectedTab(), 'settings-tab-windows');
    await page.keyboard.press('ArrowDown');
    assert.equal(await selectedTab(), 'settings-tab-windows');
    await page.keyboard.press('Home');
    assert.equal(await selectedTab(), 'settings-tab-appearance');
  });

  it('swipes between pages on a narrow window by distance or by a quick flick', async () => {
    // Still 400 px wide and on the first page.
    assert.equal(await selectedTab(), 'settings-tab-appearance');
    const cdp = await page.context().newCDPSession(page);
    // Where a finger goes down: on the active page's heading, once the track has stopped sliding.
    const start = async () => {
      await page.waitForFunction(() => document.getElementById('settings-pages').getAnimations().length === 0);
      return startPoint();
    };
    const startPoint = async () => page.$eval('.settings-viewport', (el) => {
      const tab = document.querySelector('#settings-categories [aria-selected="true"]');
      const heading = document.getElementById(tab.getAttribute('aria-controls')).querySelector('h3');
      const r = heading.getBoundingClientRect();
      return { x: Math.round(r.left + 20), y: Math.round(r.top + r.height / 2), width: el.clientWidth };
    });
    // Each touch carries the moment it happened (seconds), as a touch screen's events do, so a
    // gesture lasts as long as the test says however long the machine takes to hand it over.
    const touch = (type, points, timestamp) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points, timestamp });
    // A drag by (dx, dy) in `steps` moves spread over `ms`; `during` runs before the finger lifts.
    async function drag(dx, dy, ms, steps = 6, during = null) {
      const p = await start();
      const began = Date.now() / 1000;
      await touch('touchStart', [{ x: p.x, y: p.y }], began);
      for (let i = 1; i <= steps; i += 1) {
        await touch('touchMove', [{ x: p.x + (dx * i) / steps, y: p.y + (dy * i) / steps }], began + (ms * i) / steps / 1000);
      }
      if (during) await during();
      await touch('touchEnd', [], began + ms / 1000);
      return p;
    }

    const { width } = await start();
    assert.ok(width * 0.2 > 65, `the viewport (${width}px) is wide enough for the 65 px rule`);

    // Past the first page the track follows at a fifth of the finger and springs back.
    await drag(50, 0, 400, 5, async () => {
      await page.waitForFunction(() => document.getElementById('settings-pages').style.transform.includes('calc'));
      assert.match(await page.$eval('#settings-pages', (el) => el.style.transform), /calc\(0% \+ 10px\)/);
      assert.equal(await page.$eval('#settings-pages', (el) => el.classList.contains('is-dragging')), true);
    });
    assert.equal(await selectedTab(), 'settings-tab-appearance');
    assert.equal(await page.$eval('#settings-pages', (el) => el.classList.contains('is-dragging')), false);

    await drag(-50, 0, 500);
    assert.equal(await selectedTab(), 'settings-tab-appearance', 'a slow 50 px drag stays');
    await drag(-80, 0, 500);
    assert.equal(await selectedTab(), 'settings-tab-security', 'a slow 80 px drag moves on');
    await drag(-32, 0, 60, 2);
    assert.equal(await selectedTab(), 'settings-tab-offline', 'a quick 32 px flick moves on');
    await drag(4, 120, 400);
    assert.equal(await selectedTab(), 'settings-tab-offline', 'a vertical drag is no swipe');
    await drag(90, 10, 500);
    assert.equal(await selectedTab(), 'settings-tab-security');
    // A page busy with something else takes the touches late; the flick was quick all the same.
    await drag(-32, 0, 60, 2, () => page.evaluate(() => {
      const end = performance.now() + 400;
      while (performance.now() < end);
    }));
    assert.equal(await selectedTab(), 'settings-tab-offline', 'a quick flick handled late moves on');
    await cdp.detach();

    await closeSettings();
    await page.setViewportSize({ width: 1200, height: 820 });
  });

  it('changes the security setting only with the account password, and locks at once', async () => {
    await openSettings();
    await showPage('security');
    await page.waitForFunction(() => !document.getElementById('settings-save').disabled);
    const box = '#settings-form [name="requirePasswordForSecrets"]';
    const password = '#settings-form [name="password"]';
    assert.equal(await page.isChecked(box), true);
    assert.equal(await page.isVisible('#lock-secrets'), true);

    // Turning it off and on again is no change: the dialog closes without asking or sending.
    await page.click(box);
    await page.click(box);
    await page.fill(password, 'egal');
    await page.click('#settings-save');
    await page.waitForFunction(() => !document.getElementById('settings-dialog').open);

    await openSettings();
    await page.waitForFunction(() => !document.getElementById('settings-save').disabled);
    assert.equal(await page.inputValue(password), '');
    await page.click(box);
    await page.click('#settings-save');
    assert.equal(await text('#settings-error'), 'Bitte bestätige die Sicherheitsänderung mit deinem Account-Passwort.');
    assert.equal(await page.evaluate(() => document.activeElement.name), 'password');
    await page.fill(password, 'ganz-falsch');
    await page.click('#settings-save');
    await page.waitForFunction(() => !document.getElementById('settings-save').disabled
      && document.getElementById('settings-error').textContent.startsWith('Bitte') === false
      && document.getElementById('settings-error').textContent !== '');
    assert.equal(await page.inputValue(password), '');
    assert.equal(await isOpen('settings-dialog'), true);

    // A changed box asks before the dialog closes.
    await page.keyboard.press('Escape');
    await page.waitForSelector('#discard-dialog[open]');
    await page.click('#discard-dialog [data-close="discard-dialog"]');

    await page.fill(password, env.server.demoPassword);
    await page.click('#settings-save');
    assert.equal(await toastText('Sicherheitseinstellung gespeichert.'), 'Sicherheitseinstellung gespeichert.');
    assert.equal(await isOpen('settings-dialog'), false);
    assert.equal((await api('/kesto/settings')).requirePasswordForSecrets, false);

    // Without the requirement a confidential detail opens directly.
    await page.click('[data-open="bank"]');
    await page.waitForSelector('#detail-content [data-reveal]');
    assert.equal(await isOpen('unlock-dialog'), false);
    await page.keyboard.press('Escape');

    await openSettings();
    await page.waitForFunction(() => !document.getElementById('settings-save').disabled);
    assert.equal(await page.isChecked(box), false);
    assert.equal(await page.isHidden('#lock-secrets'), true);
    await page.click(box);
    await page.fill(password, env.server.demoPassword);
    await page.click('#settings-save');
    assert.equal(await toastText('Sicherheitseinstellung gespeichert.'), 'Sicherheitseinstellung gespeichert.');

    await openSettings();
    await page.waitForFunction(() => !document.getElementById('settings-save').disabled);
    await page.click('#lock-secrets');
    assert.equal(await toastText('Vertrauliche Werte gesperrt.'), 'Vertrauliche Werte gesperrt.');
    assert.equal(await page.$eval('#toast', (el) => el.parentElement.id), 'settings-dialog');
    assert.equal(await isOpen('settings-dialog'), true);
    await closeSettings();
    await page.click('[data-open="bank"]');
    await page.waitForSelector('#unlock-dialog[open]');
    await page.keyboard.press('Escape');
  });

  it('keeps the tile preference per user without counting it as an unsaved change', async () => {
    await openSettings();
    await showPage('appearance');
    await page.waitForFunction(() => !document.getElementById('settings-save').disabled);
    assert.equal(await page.isChecked('#show-create-entry'), false);
    await page.click('#show-create-entry');
    await page.waitForSelector('#create-entry', { state: 'attached' });
    assert.equal(await page.evaluate(() => localStorage.getItem('kesto:showCreateEntry:1')
      ?? Object.keys(localStorage).filter((k) => k.startsWith('kesto:showCreateEntry:')).map((k) => localStorage.getItem(k))[0]), 'true');
    await closeSettings();
    assert.equal(await isOpen('discard-dialog'), false);
  });

  it('shows a change queued while offline and discards it on request', async () => {
    assert.equal(await page.isHidden('.offline-banner'), true);
    assert.deepEqual(await page.evaluate(() => window.__intervals()), [], 'online with nothing pending, no timer runs');
    await env.context.setOffline(true);
    // "Jetzt synchronisieren" reloads; without a network the page works from its stored copy.
    await openSettings();
    await showPage('offline');
    await page.click('#native-sync');
    await page.waitForFunction(() => !document.getElementById('settings-dialog').open);
    await page.waitForSelector('.offline-banner', { state: 'visible' });
    assert.equal(await text('.offline-banner'), 'Offline · gespeicherte Daten · Keine ausstehenden Änderungen');

    await page.click('#new-entry');
    await page.waitForSelector('#editor-dialog[open]');
    assert.equal(await page.inputValue('#entry-type'), 'text', 'offline, a new entry starts as free text');
    await page.fill('#editor-form [name="title"]', 'Offline notiert');
    await page.fill('#editor-form [name="text"]', 'Nur auf diesem Gerät');
    await page.click('#editor-save');
    assert.equal(await toastText('Eintrag erstellt. Lokal gespeichert · Übertragung ausstehend.'), 'Eintrag erstellt. Lokal gespeichert · Übertragung ausstehend.');

    await page.waitForSelector('.offline-banner', { state: 'visible' });
    const banner = await text('.offline-banner');
    assert.match(banner, /^Offline · gespeicherte Daten · 1 ausstehende Änderung\(en\)/);
    assert.deepEqual(await page.evaluate(() => window.__intervals()), [30000], 'offline, the reconnection timer runs');

    await openSettings();
    await showPage('offline');
    assert.equal(await text('#native-sync-status'), banner);
    assert.equal(await page.isVisible('#native-discard'), true);

    // Back online while a dialog is open: nothing reloads behind it. The page's own listeners
    // came first, so once this one has run, the page has answered the event.
    await page.evaluate(() => {
      window.__refreshes = 0;
      window.addEventListener('kesto:refresh', () => { window.__refreshes += 1; });
      window.__online = new Promise((resolve) => window.addEventListener('online', () => resolve(), { once: true }));
    });
    await env.context.setOffline(false);
    await page.evaluate(() => window.__online);
    assert.equal(await page.evaluate(() => window.__refreshes), 0, 'no reload was asked for');
    assert.match(await text('#native-sync-status'), /1 ausstehende Änderung\(en\)/);

    await page.click('#native-discard');
    await page.waitForSelector('#confirm-offline-discard');
    assert.equal(await text('dialog:has(#confirm-offline-discard) h2'), 'Offline-Änderungen verwerfen?');
    await page.click('#confirm-offline-discard');
    await page.waitForFunction(() => !document.querySelector('dialog[open]'));
    await page.waitForSelector('.offline-banner', { state: 'hidden' });
    await page.waitForFunction(() => !document.querySelector('#entries')?.textContent.includes('Offline notiert'));
    assert.equal((await api('/kesto')).entries.some((entry) => entry.title === 'Offline notiert'), false);
    await page.waitForFunction(() => window.__intervals().length === 0);

    await openSettings();
    await showPage('offline');
    assert.equal(await text('#native-sync-status'), 'Online · Keine ausstehenden Änderungen');
    assert.equal(await page.isHidden('#native-discard'), true);
    await closeSettings();
  });
});
