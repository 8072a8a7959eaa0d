'use strict';
// Measured layout in Chromium at a wide (1200 px) and a narrow (400 px) window: dialog widths,
// one type size for typed values, nothing clipped that the user has to read, footers without a
// stray button on a row of its own, and a settings dialog whose top edge stays put.
const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const { openUi, API } = require('./ui-page');
const { list } = require('./ui-fixtures');

const entryAnswer = { entry: { ...list.entries[0], password: 'geheim', url: 'https://github.com' } };

for (const width of [1200, 400]) {
  describe(`layout at ${width} px`, () => {
    let ui;
    let page;
    after(async () => ui && ui.stop());

    it('opens', async () => {
      ui = await openUi({ api: { list, settings: { requirePasswordForSecrets: true } }, viewport: { width, height: 800 } });
      page = ui.page;
      await page.route(`${API}/kesto/entries/**`, (route) => route.fulfill({
        status: 200,
        headers: { 'access-control-allow-origin': ui.docs.origin, 'content-type': 'application/json' },
        body: JSON.stringify(entryAnswer),
      }));
      await ui.goto();
    });

    it('shows the sidebar texts whole: the account line and a third-level folder name', async () => {
      if (width < 721) await page.click('#menu-toggle');
      const clipped = await page.evaluate(() => [...document.querySelectorAll('#account-status, #folder-tree .tree-name')]
        .filter((el) => el.scrollWidth > el.clientWidth).map((el) => el.textContent));
      assert.deepEqual(clipped, []);
      // A name cut all the same (a long one) can be read whole from its tooltip.
      const untitled = await page.$$eval('#folder-tree .tree-link', (els) => els
        .filter((el) => el.title !== el.querySelector('.tree-name').textContent).map((el) => el.textContent));
      assert.deepEqual(untitled, []);
      if (width < 721) await page.keyboard.press('Escape');
    });

    it('gives the detail dialog the width of every dialog', async () => {
      await page.click('[data-open="e-git"]');
      await page.waitForSelector('#detail-dialog [data-copy="0"]');
      const box = await page.$eval('#detail-dialog', (el) => el.getBoundingClientRect().width);
      assert.equal(Math.round(box), Math.min(500, width - 32));
      await page.click('#detail-dialog .dialog-close');
    });

    it('editors: one size and weight for typed values, the hex code whole, footers on one row', async () => {
      await page.evaluate(() => document.querySelector('[data-edit-folder="f-home"]').click());
      await page.waitForSelector('#folder-dialog[open]');
      const folder = await page.evaluate(() => {
        const hex = document.querySelector('#folder-dialog .icon-color-value');
        const tops = [...document.querySelectorAll('#folder-dialog .dialog-footer > button:not([hidden])')]
          .map((b) => Math.round(b.getBoundingClientRect().top));
        return { hex: hex.value, hexWhole: hex.scrollWidth <= hex.clientWidth, rows: new Set(tops).size };
      });
      assert.deepEqual(folder, { hex: '#2E263B', hexWhole: true, rows: 1 });
      await page.click('#folder-dialog .dialog-header [data-close]');

      await page.click('#new-entry');
      // Typed values at the body size; the styled selects' captions at their own 12 px.
      for (const [selector, font] of [
        ['input:not([type="checkbox"]):not([type="hidden"]):not([type="color"]), textarea', '14px 400'],
        ['.select-trigger', '12px 400'],
      ]) {
        const fonts = await page.$$eval(`#editor-dialog :is(${selector})`,
          (els) => [...new Set(els.filter((el) => el.getClientRects().length)
            .map((el) => `${getComputedStyle(el).fontSize} ${getComputedStyle(el).fontWeight}`))]);
        assert.deepEqual(fonts, [font], selector);
      }
      await page.click('#editor-dialog .dialog-header [data-close]');
    });

    it('settings: one primary button on the security page, and the top edge stays put', async () => {
      if (width < 721) await page.click('#menu-toggle');
      await page.click('#account');
      await page.waitForFunction(() => !document.getElementById('settings-save').disabled);
      const tops = [];
      for (const tab of ['settings-tab-appearance', 'settings-tab-security', 'settings-tab-offline']) {
        await page.click(`#${tab}`);
        await page.waitForFunction(() => document.getElementById('settings-pages').getAnimations().length === 0);
        tops.push(await page.$eval('#settings-dialog', (el) => Math.round(el.getBoundingClientRect().top)));
        if (tab === 'settings-tab-security') {
          const primaries = await page.$$eval(
            '#settings-dialog :is(.settings-security-page, .settings-bottom) .button.primary',
            (els) => els.map((el) => el.textContent.trim()));
          assert.deepEqual(primaries, ['Sicherheit speichern']);
        }
      }
      if (width >= 721) assert.equal(new Set(tops).size, 1, `tops ${tops}`);
      await page.click('#settings-dialog .settings-bottom [data-close]');
    });
  });
}

describe('folder cards and the toolbar between 1201 and 1920 px', () => {
  let ui;
  let page;
  after(async () => ui && ui.stop());

  it('shows the group cards\' line whole, and the search with its whole placeholder and the filters on one row', async () => {
    ui = await openUi({ api: { list }, viewport: { width: 1440, height: 900 } });
    page = ui.page;
    await ui.goto();
    for (const width of [1201, 1280, 1366, 1439, 1440, 1600, 1920]) {
      await page.setViewportSize({ width, height: 900 });
      await page.click('#main-nav [data-view="shared"]');
      const cut = await page.$$eval('#folder-cards .folder-card-text > *', (els) => els
        .filter((el) => el.scrollWidth > el.clientWidth || el.getClientRects().length === 0).map((el) => el.textContent));
      assert.deepEqual(cut, [], `${width} px`);

      await page.click('#main-nav [data-view="all"]');
      await page.click('#folder-tree [data-folder="f-home"]');
      await page.waitForSelector('#subfolder-option', { state: 'visible' });
      const toolbar = await page.evaluate(() => {
        const search = document.getElementById('search');
        const style = getComputedStyle(search);
        const context = document.createElement('canvas').getContext('2d');
        context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const room = search.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        const filterTops = [...document.querySelectorAll('.filters .filter')].map((b) => Math.round(b.getBoundingClientRect().top));
        return { placeholderWhole: context.measureText(search.placeholder).width <= room, filterRows: new Set(filterTops).size };
      });
      assert.deepEqual(toolbar, { placeholderWhole: true, filterRows: 1 }, `${width} px`);
    }
  });
});
