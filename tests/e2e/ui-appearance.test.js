'use strict';
// Icons and colours in Chromium: the foreground choice, badges, the picker's colour code and the
// server's icon list with its validation.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openUi, API } = require('./ui-page');

const VERSION = 'a'.repeat(64);

describe('icons and colours', () => {
  let ui;
  let page;
  before(async () => {
    ui = await openUi({
      // Records how the icon list is fetched: the request options never reach the wire as such.
      initScript: () => {
        const original = window.fetch;
        window.__iconFetches = [];
        window.fetch = function fetch(input, init) {
          if (String(input).endsWith('/icons')) {
            window.__iconFetches.push({ cache: init && init.cache, credentials: init && init.credentials });
          }
          return original.call(this, input, init);
        };
      },
      api: {
        list: {
          folders: [{ id: 'f1', name: 'Reisen', parentId: null, icon: 'sub/Plane.SVG' }],
          entries: [
            { id: 'e1', type: 'password', title: 'Bahn', folderId: 'f1', icon: 'sub/Plane.SVG', iconBackground: '#ffffff', updatedAt: '2026-01-01' },
          ],
        },
      },
    });
    page = ui.page;
    await ui.goto();
  });
  after(async () => ui && ui.stop());

  // A fresh page for each icon list: an accepted list stays for the page's life.
  async function refreshWith(icons) {
    ui.api.icons = icons;
    await ui.goto();
    return page.evaluate(async () => ({
      accepted: await KestoAppearance.refreshIcons(),
      files: [...KESTO_ICON_FILES],
    }));
  }

  it('chooses black or white by contrast, ties and the boundary going to black', async () => {
    const cases = [
      ['#767676', '#000000'], ['#757575', '#ffffff'], ['#ffffff', '#000000'], ['#303034', '#ffffff'],
      ['#ED6268', '#000000'], ['#111113', '#ffffff'], ['kein', '#ffffff'], ['#fff', '#ffffff'],
    ];
    const got = await page.evaluate((list) => list.map(([c]) => KestoAppearance.foreground(c)), cases);
    assert.deepEqual(got, cases.map(([, want]) => want));
  });

  it('draws badges with the default icon and background of their kind', async () => {
    const badge = (record, kind) => page.evaluate(([r, k]) => {
      const holder = document.createElement('div');
      holder.innerHTML = KestoAppearance.render(r, k);
      const box = holder.firstElementChild;
      return {
        background: box.style.getPropertyValue('--icon-background').trim(),
        foreground: box.style.getPropertyValue('--icon-foreground').trim(),
        url: box.firstElementChild.style.getPropertyValue('--icon-url').trim(),
      };
    }, [record, kind]);
    assert.deepEqual(await badge({}, 'folder'),
      { background: '#392b2f', foreground: '#ffffff', url: 'url("./media/folder.svg")' });
    assert.deepEqual(await badge({ icon: 'nope.svg' }, 'weird'),
      { background: '#303034', foreground: '#ffffff', url: 'url("./media/folder.svg")' });
    assert.deepEqual(await badge({ iconBackground: 'rot', color: 'teal' }, 'kv'),
      { background: '#203535', foreground: '#ffffff', url: 'url("./media/key-value.svg")' });
    assert.deepEqual(await badge({ icon: 'star.svg', iconBackground: '#FFFFFF' }, 'text'),
      { background: '#ffffff', foreground: '#000000', url: 'url("./media/star.svg")' });
  });

  it('accepts a valid server list and loads its icons from the server with the version', async () => {
    const { accepted, files } = await refreshWith({
      status: 200, body: { files: ['sub/Plane.SVG', 'key.svg', 'sub/Plane.SVG', 'oclock.svg'], version: VERSION },
    });
    assert.equal(accepted, true);
    assert.deepEqual(files, ['sub/Plane.SVG', 'key.svg', 'oclock.svg']);
    const request = ui.requests.filter((r) => r.path === '/icons').pop();
    assert.equal(request.method, 'GET');
    assert.equal(request.headers.authorization, undefined);
    assert.deepEqual(await page.evaluate(() => window.__iconFetches.pop()), { cache: 'no-store', credentials: 'omit' });
    // Listed icons come from the server; a kind's default that the list lacks stays packaged.
    await page.evaluate(() => window.dispatchEvent(new Event('kesto:refresh')));
    await page.waitForFunction(() => document.querySelector('#entries .icon-glyph')
      && document.querySelector('#entries .icon-glyph').style.getPropertyValue('--icon-url').includes('/icons/'));
    const urls = await page.$$eval('.icon-glyph', (els) => els.map((el) => el.style.getPropertyValue('--icon-url').trim()));
    assert.ok(urls.includes(`url("${API}/icons/media/sub/Plane.SVG?v=${VERSION}")`));
    const folderDefault = await page.evaluate(() => {
      const holder = document.createElement('div');
      holder.innerHTML = KestoAppearance.render({}, 'folder');
      return holder.querySelector('.icon-glyph').style.getPropertyValue('--icon-url').trim();
    });
    assert.equal(folderDefault, 'url("./media/folder.svg")');
  });

  it('rejects a whole list for one bad name, a bad version or a failed answer', async () => {
    const packaged = (await refreshWith({ status: 404, body: {} })).files;
    assert.equal(packaged.length, 29);
    const bad = [
      { files: ['key.svg', 'a..b.svg'], version: VERSION },
      { files: ['key.svg', `${'x'.repeat(177)}.svg`], version: VERSION },
      { files: ['key.svg', '../key.svg'], version: VERSION },
      { files: ['key.svg', 'key.png'], version: VERSION },
      { files: ['key.svg'], version: VERSION.toUpperCase() },
      { files: ['key.svg'], version: 'a'.repeat(63) },
      { files: [], version: VERSION },
      { files: ['key.svg', 7], version: VERSION },
    ];
    for (const body of bad) {
      const result = await refreshWith({ status: 200, body });
      assert.deepEqual(result, { accepted: false, files: packaged }, JSON.stringify(body).slice(0, 80));
    }
    assert.equal((await refreshWith({ status: 500, body: { files: ['key.svg'], version: VERSION } })).accepted, false);
    // 180 characters is still fine.
    assert.equal((await refreshWith({ status: 200, body: { files: [`${'x'.repeat(176)}.svg`], version: VERSION } })).accepted, true);
  });

  it('validates and normalises the colour code of the picker', async () => {
    ui.api.icons = { status: 404, body: {} };
    await ui.goto();
    const state = await page.evaluate(() => {
      const form = document.createElement('form');
      const box = document.createElement('div');
      form.append(box);
      document.body.append(form);
      KestoAppearance.mount(box, 'password', { iconBackground: '#303034' });
      const hex = box.querySelector('.icon-color-value');
      const colour = box.querySelector('input[name="iconBackground"]');
      const type = (value) => {
        hex.value = value;
        hex.dispatchEvent(new Event('input', { bubbles: true }));
      };
      const seen = {};
      type('#F80');
      seen.short = [colour.value, hex.value, hex.getAttribute('aria-invalid'), form.checkValidity()];
      hex.dispatchEvent(new Event('change', { bubbles: true }));
      seen.committed = hex.value;
      type('12ab9C');
      seen.bare = colour.value;
      type('#12345');
      seen.invalid = [colour.value, hex.getAttribute('aria-invalid'), hex.validationMessage, form.checkValidity()];
      box.querySelector('[data-color-choice="#ffffff"]').click();
      seen.swatch = [colour.value, hex.value, hex.getAttribute('aria-invalid'),
        box.querySelector('[data-color-choice="#ffffff"]').getAttribute('aria-pressed')];
      box.querySelector('[data-icon-choice="heart.svg"]').click();
      seen.icon = [box.querySelector('input[name="icon"]').value, box.querySelector('.icon-selection-label').textContent,
        box.querySelector('[data-icon-choice="heart.svg"]').getAttribute('aria-pressed'),
        box.querySelector('.icon-picker-menu').open];
      seen.labels = [...box.querySelectorAll('.icon-choice-label')].slice(0, 7).map((el) => el.textContent);
      form.remove();
      return seen;
    });
    assert.deepEqual(state.short, ['#ff8800', '#F80', 'false', true]);
    assert.equal(state.committed, '#FF8800');
    assert.equal(state.bare, '#12ab9c');
    assert.deepEqual(state.invalid, ['#12ab9c', 'true',
      'Bitte einen gültigen Hexcode eingeben, z. B. #ED6268 oder #F80.', false]);
    assert.deepEqual(state.swatch, ['#ffffff', '#FFFFFF', null, 'true']);
    assert.deepEqual(state.icon, ['heart.svg', 'heart', 'true', false]);
    assert.deepEqual(state.labels, ['Standard', 'ace', 'book', 'briefcase', 'calendar', 'cam', 'chart histogram']);
  });
});
