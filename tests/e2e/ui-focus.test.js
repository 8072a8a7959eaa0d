'use strict';
// Keyboard focus in Chromium: redraws keep it on the control the user was on (or the one that now
// stands for it), a new key/value row takes it, and closing the narrow window's sidebar overlay,
// by a dialog opened from it or otherwise, hands it to the menu button.
const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const { openUi, API } = require('./ui-page');
const { list } = require('./ui-fixtures');

// What has the focus: its id, or the data attribute a redrawn control is known by.
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return 'body';
  if (el.id) return `#${el.id}`;
  for (const name of ['collapse', 'folder', 'favorite']) {
    if (el.dataset[name] !== undefined) return `${el.className.split(' ')[0]}[${name}=${el.dataset[name]}]`;
  }
  return el.className;
});

describe('keyboard focus', () => {
  const open = [];
  after(async () => {
    for (const ui of open) await ui.stop();
  });
  async function start(options) {
    const ui = await openUi({ ...options, api: { list: structuredClone(list), ...(options.api || {}) } });
    open.push(ui);
    await ui.goto();
    return ui;
  }

  it('stays on the tree toggle, the folder link and the favourite star across redraws', async () => {
    const ui = await start({});
    const { page } = ui;
    // Marking a favourite answers with the changed list.
    await page.route(`${API}/kesto/entries/*/favorite`, async (route) => {
      const id = decodeURIComponent(new URL(route.request().url()).pathname.split('/')[3]);
      const entry = ui.api.list.entries.find((e) => e.id === id);
      entry.favorite = JSON.parse(route.request().postData()).favorite;
      await route.fulfill({
        status: 200,
        headers: { 'access-control-allow-origin': ui.docs.origin, 'content-type': 'application/json' },
        body: '{}',
      });
    });

    const cases = [
      // [control focused, key pressed, what shows the redraw happened]
      ['.tree-toggle[data-collapse="f-home"]', () => !document.querySelector('[data-collapse="f-home"]').classList.contains('expanded')],
      ['.tree-toggle[data-collapse="f-home"]', () => document.querySelector('[data-collapse="f-home"]').classList.contains('expanded')],
      ['.tree-link[data-folder="f-work"]', () => document.querySelector('#breadcrumbs [aria-current="page"]').textContent === 'Arbeit'],
      ['.favorite-toggle[data-favorite="e-git"]', () => document.querySelector('[data-favorite="e-git"]').getAttribute('aria-pressed') === 'false'],
    ];
    for (const [selector, redrawn] of cases) {
      await page.focus(selector);
      const before = await focused(page);
      await page.keyboard.press('Enter');
      await page.waitForFunction(redrawn);
      await page.waitForFunction(() => !document.querySelector('[data-favorite]:disabled'));
      assert.equal(await focused(page), before, `after Enter on ${selector}`);
    }
    // Enter on a folder card: the card goes, the folder's link in the tree takes the focus.
    await page.click('#main-nav [data-view="all"]');
    await page.focus('.folder-card[data-folder="f-home"]');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#breadcrumbs [aria-current="page"]').textContent === 'Privat');
    assert.equal(await focused(page), 'tree-link[folder=f-home]');
    assert.deepEqual(ui.errors, []);
  });

  it('puts the focus into the key field of a key/value row just added', async () => {
    const { page } = await start({});
    await page.click('#new-entry');
    await page.click('#editor-dialog .custom-select .select-trigger');
    await page.click('#editor-dialog .select-option:has-text("Schlüssel")');
    await page.focus('#add-pair');
    await page.keyboard.press('Enter');
    assert.deepEqual(await page.evaluate(() => {
      const rows = [...document.querySelectorAll('#pair-rows .pair-row')];
      return { rows: rows.length, focusedRow: rows.indexOf(document.activeElement.closest('.pair-row')),
        key: document.activeElement.classList.contains('pair-key') };
    }), { rows: 2, focusedRow: 1, key: true });
  });

  it('narrow window: sidebar → account → Escape returns the focus to the menu button', async () => {
    const { page } = await start({ viewport: { width: 400, height: 800 } });
    await page.click('#menu-toggle');
    await page.click('#account');
    await page.waitForSelector('#settings-dialog[open]');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('settings-dialog').open);
    assert.equal(await focused(page), '#menu-toggle');
  });

  it('narrow window, signed out: the account button closes the sidebar before the prompt', async () => {
    const { page } = await start({ viewport: { width: 400, height: 800 }, api: { user: null } });
    await page.click('#login-prompt .dialog-footer [data-close]');
    await page.click('#menu-toggle');
    await page.click('#account');
    assert.deepEqual(await page.evaluate(() => ({
      prompt: document.getElementById('login-prompt').open,
      sidebarOpen: document.getElementById('sidebar').classList.contains('open'),
    })), { prompt: true, sidebarOpen: false });
    await page.click('#login-prompt .dialog-footer [data-close]');
    assert.deepEqual(await page.evaluate(() => ({
      mainInert: document.getElementById('main').inert,
      backdrop: !document.getElementById('sidebar-backdrop').hidden,
    })), { mainInert: false, backdrop: false });
    assert.equal(await focused(page), '#menu-toggle');
    // The main area takes clicks again.
    await page.click('#register-link');
    assert.equal(await page.$eval('#login-prompt', (el) => el.open), true);
  });
});
