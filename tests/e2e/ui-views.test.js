'use strict';
// The main page's views in Chromium: counts with groups and shares, folder cards, the tree with
// a folder loop, search and sort rules, escaping, the layout switch and the sidebar.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openUi } = require('./ui-page');
const { until } = require('./support');
const { list } = require('./ui-fixtures');

const texts = (page, selector) => page.$$eval(selector, (els) => els.map((el) => el.textContent.trim()));
const text = (page, selector) => page.$eval(selector, (el) => el.textContent.trim());
const heading = (page) => page.$eval('#entries-heading', (el) => el.firstChild.nodeValue);
const titles = (page) => texts(page, '#entries .entry-title');

// The sort select is drawn as a styled list; choose the way a user does.
async function chooseSort(page, label) {
  await page.click('.sort-select .select-trigger');
  await page.click(`.select-menu .select-option:has-text("${label}")`);
}

describe('entry list and navigation', () => {
  let ui;
  let page;
  before(async () => {
    ui = await openUi({ api: { list } });
    page = ui.page;
    await ui.goto();
  });
  after(async () => ui && ui.stop());

  async function home() {
    await page.click('#main-nav [data-view="all"]');
  }

  it('counts own entries, favourites and shares (direct shares plus one per group)', async () => {
    assert.equal(await text(page, '#all-count'), '7');
    assert.equal(await text(page, '#favorite-count'), '2');
    assert.equal(await text(page, '#shared-count'), '3');
    assert.equal(await text(page, '#result-count'), '7');
    assert.deepEqual(ui.errors, []);
  });

  it('shows top-level folders as cards counting everything below them, always in the plural', async () => {
    await home();
    assert.deepEqual(await texts(page, '#folder-cards .folder-card small'), ['3 Einträge', '1 Einträge']);
    assert.deepEqual(await texts(page, '#folder-cards strong'), ['Privat', 'Arbeit']);
  });

  it('draws the personal tree without the folder loop and remembers collapsed branches', async () => {
    await home();
    assert.equal(await text(page, '#folder-nav-label'), 'ORDNER');
    assert.deepEqual(await texts(page, '#folder-tree .tree-name'), ['Privat', 'Banking', 'Konten', 'Arbeit']);
    assert.deepEqual(await texts(page, '#folder-tree .tree-count'), ['3', '2', '1', '1']);
    const toggle = '#folder-tree [data-collapse="f-home"]';
    assert.equal(await page.getAttribute(toggle, 'aria-expanded'), 'true');
    assert.equal(await page.getAttribute(toggle, 'aria-label'), 'Unterordner von Privat ausblenden');
    await page.click(toggle);
    assert.deepEqual(await texts(page, '#folder-tree .tree-name'), ['Privat', 'Arbeit']);
    assert.equal(await text(page, toggle), '+');
    assert.equal(await page.getAttribute(toggle, 'aria-label'), 'Unterordner von Privat anzeigen');
    await page.click('#main-nav [data-view="favorites"]');
    assert.deepEqual(await texts(page, '#folder-tree .tree-name'), ['Privat', 'Arbeit']);
    await page.click(toggle);
    assert.deepEqual(await texts(page, '#folder-tree .tree-name'), ['Privat', 'Banking', 'Konten', 'Arbeit']);
  });

  it('shows a folder with its breadcrumbs, its own entries and optionally those below', async () => {
    await page.click('#folder-tree [data-folder="f-home"]');
    assert.deepEqual(await titles(page), ['WLAN Zuhause']);
    assert.equal(await page.isVisible('#subfolder-option'), true);
    assert.equal(await heading(page), 'Deine Einträge ');
    assert.equal(await page.$$eval('#main-nav .nav-item.active', (els) => els.length), 0);
    await page.check('#include-subfolders');
    assert.deepEqual((await titles(page)).sort(), ['Zugangsdaten', 'WLAN Zuhause', 'Äpfelbank'].sort());
    await page.click('#folder-tree [data-folder="f-deep"]');
    assert.deepEqual(await texts(page, '#breadcrumbs .crumb'), ['Kesto', 'Privat', 'Banking', 'Konten']);
    assert.equal(await page.getAttribute('#folder-tree [data-folder="f-deep"]', 'aria-current'), 'page');
    await page.uncheck('#include-subfolders');
    await home();
    assert.equal(await page.isVisible('#subfolder-option'), false);
  });

  it('lists direct shares under "Mit mir geteilt" with the groups as cards', async () => {
    await page.click('#main-nav [data-view="shared"]');
    assert.equal(await heading(page), 'Direkte Freigaben ');
    assert.deepEqual(await titles(page), ['Netflix']);
    assert.equal(await text(page, '#entries .shared-label'), 'Von Ben · Nur lesen');
    assert.equal(await page.$$eval('#entries .favorite-toggle', (els) => els.length), 0);
    assert.deepEqual(await texts(page, '#folder-cards small'),
      ['Gemeinsam bearbeiten · 1 Einträge', 'Gemeinsam bearbeiten · 0 Einträge']);
    assert.equal(await text(page, '#folder-nav-label'), 'GRUPPENORDNER');
    assert.equal(await page.isVisible('#new-entry'), false);
    assert.equal(await page.isDisabled('#add-folder'), true);
    // A refresh that brings a new share redraws the view: still no personal folder from here.
    const share = { ...list.entries.find((e) => e.id === 'e-share'), id: 'e-share-2', title: 'Zeitung' };
    ui.api.list = { ...list, entries: [...list.entries, share] };
    try {
      await page.evaluate(() => window.dispatchEvent(new Event('kesto:refresh')));
      await page.waitForFunction(() => document.getElementById('shared-count').textContent === '4');
    } finally {
      ui.api.list = list;
    }
    assert.equal(await heading(page), 'Direkte Freigaben ');
    assert.equal(await page.isDisabled('#add-folder'), true);
    assert.equal(await page.isVisible('#new-entry'), false);
  });

  it('inside a group highlights "Mit mir geteilt" and shows the group tree and heading', async () => {
    await page.click('#folder-cards [data-folder="group:7"]');
    assert.equal(await heading(page), 'Gruppeneinträge ');
    assert.equal(await text(page, '#main-nav .nav-item.active .nav-label'), 'Mit mir geteilt');
    assert.equal(await page.getAttribute('#main-nav [data-view="shared"]', 'aria-current'), 'page');
    assert.equal(await text(page, '#folder-nav-label'), 'GRUPPENORDNER');
    assert.deepEqual(await texts(page, '#folder-tree .tree-name'), ['Familie', 'Haushalt', 'Verein']);
    await page.click('#folder-tree [data-folder="g-house"]');
    assert.deepEqual(await titles(page), ['Stromzähler']);
    assert.equal(await text(page, '#entries .shared-label'), 'Gruppe Familie · Bearbeitbar');
    await home();
    assert.equal(await text(page, '#folder-nav-label'), 'ORDNER');
  });

  it('hides the empty state in the shared view when only groups are shared', async () => {
    ui.api.list = { ...list, entries: list.entries.filter((e) => e.id !== 'e-share') };
    await page.evaluate(() => window.dispatchEvent(new Event('kesto:refresh')));
    await page.waitForFunction(() => document.getElementById('shared-count').textContent === '2');
    await page.click('#main-nav [data-view="shared"]');
    assert.equal(await page.isVisible('#folder-section'), true);
    assert.equal(await page.isVisible('#empty-state'), false);
    ui.api.list = list;
    await page.evaluate(() => window.dispatchEvent(new Event('kesto:refresh')));
    await page.waitForFunction(() => document.getElementById('shared-count').textContent === '3');
    await home();
  });

  it('searches titles, keys and folder names but never pair values', async () => {
    const search = async (q) => {
      await page.fill('#search', q);
      return titles(page);
    };
    assert.deepEqual(await search('funkturm'), []);
    assert.equal(await text(page, '#empty-state h3'), 'Noch nichts gefunden.');
    assert.equal(await text(page, '#empty-action'), 'Filter zurücksetzen');
    assert.deepEqual(await search('  SSID '), ['WLAN Zuhause']);
    assert.deepEqual(await search('SCHLÜSSEL'), ['WLAN Zuhause']);
    assert.deepEqual((await search('ohne ordner')).sort(), ['<img src=x onerror="window.__xss=1">Notiz', 'Verwaist'].sort());
    assert.deepEqual(await search('banking'), ['Äpfelbank']);
    // A folder renamed elsewhere: the same search, typed again, goes by the new name. In name
    // order too, where the page keeps the search texts of its sorted list (a bad date keeps the
    // other order from being sorted ahead).
    const renamed = list.folders.map((f) => (f.id === 'f-bank' ? { ...f, name: 'Geldhaus' } : f));
    await chooseSort(page, 'Name A–Z');
    try {
      assert.deepEqual(await search('banking'), ['Äpfelbank']);
      ui.api.list = { ...list, folders: renamed };
      await page.fill('#search', '');
      await page.evaluate(() => window.dispatchEvent(new Event('kesto:refresh')));
      await page.waitForFunction(() => [...document.querySelectorAll('#folder-tree .tree-name')].some((el) => el.textContent === 'Geldhaus'));
      assert.deepEqual(await search('banking'), []);
      assert.deepEqual(await search('geldhaus'), ['Äpfelbank']);
    } finally {
      ui.api.list = list;
      await page.fill('#search', '');
      await page.evaluate(() => window.dispatchEvent(new Event('kesto:refresh')));
      await page.waitForFunction(() => [...document.querySelectorAll('#folder-tree .tree-name')].some((el) => el.textContent === 'Banking'));
      await chooseSort(page, 'Zuletzt geändert');
    }
    await page.fill('#search', 'funkturm');
    await page.click('#empty-action');
    assert.equal(await page.inputValue('#search'), '');
    assert.equal(await text(page, '#result-count'), '7');
  });

  it('filters by type and sorts names under German rules, newest first by default', async () => {
    await page.click('.filters [data-filter="password"]');
    assert.equal(await page.getAttribute('.filters [data-filter="password"]', 'aria-pressed'), 'true');
    assert.deepEqual(await titles(page), ['Äpfelbank', 'GitHub', 'Im Kreis']);
    await chooseSort(page, 'Name A–Z');
    assert.deepEqual(await titles(page), ['Äpfelbank', 'GitHub', 'Im Kreis']);
    await page.click('.filters [data-filter="text"]');
    await chooseSort(page, 'Zuletzt geändert');
    assert.deepEqual(await titles(page), ['<img src=x onerror="window.__xss=1">Notiz', 'Verwaist', 'Zugangsdaten']);
    // Navigating resets the type filter and the search, but keeps the sort order.
    await chooseSort(page, 'Name A–Z');
    await home();
    assert.equal(await page.getAttribute('.filters [data-filter="all"]', 'aria-pressed'), 'true');
    assert.equal(await page.inputValue('#sort'), 'name');
    await chooseSort(page, 'Zuletzt geändert');
  });

  it('escapes user text and copes with loops, dangling ids and bad dates', async () => {
    await home();
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    assert.equal(await page.$$eval('#entries img', (els) => els.length), 0);
    const card = (id) => page.$(`#entries [data-open="${id}"]`);
    assert.match(await (await card('e-loose')).textContent(), /<b>fett<\/b>/);
    assert.match(await (await card('e-lost')).textContent(), /Ohne Ordner/);
    assert.match(await (await card('e-lost')).textContent(), /Vertraulicher Text · in Details entsperren/);
    assert.match(await (await card('e-loop')).textContent(), /Schleife A/);
    assert.match(await (await card('e-wifi')).textContent(), /Unbekannt/);
    assert.match(await (await card('e-wifi')).textContent(), /SSID: Funkturm · Schlüssel: ••••••/);
    assert.match(await (await card('e-bank')).textContent(), /Kein Benutzername/);
    assert.equal(await page.getAttribute('#entries [data-favorite="e-git"]', 'aria-label'), 'GitHub aus Favoriten entfernen');
  });

  it('shows the empty states of favourites and of an empty folder', async () => {
    await page.click('#folder-tree [data-folder="f-work"]');
    await page.click('.filters [data-filter="kv"]');
    assert.equal(await text(page, '#empty-state h3'), 'Noch nichts gefunden.');
    await page.click('#empty-action');
    assert.deepEqual(await titles(page), ['GitHub']);
    ui.api.list = { ...list, entries: list.entries.filter((e) => !e.favorite) };
    await page.evaluate(() => window.dispatchEvent(new Event('kesto:refresh')));
    await page.waitForFunction(() => document.getElementById('favorite-count').textContent === '0');
    await page.click('#main-nav [data-view="favorites"]');
    assert.equal(await text(page, '#empty-state h3'), 'Deine Favoriten warten.');
    assert.equal(await text(page, '#empty-action'), 'Alle Einträge ansehen');
    await page.click('#empty-action');
    assert.equal(await heading(page), 'Deine Einträge ');
    ui.api.list = list;
    await page.evaluate(() => window.dispatchEvent(new Event('kesto:refresh')));
    await page.waitForFunction(() => document.getElementById('favorite-count').textContent === '2');
  });

  it('focuses the search with "/" unless typing or a dialog is open', async () => {
    await page.click('#entries-heading');
    await page.keyboard.press('/');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
    assert.equal(await page.inputValue('#search'), '');
    await page.keyboard.type('a/b');
    assert.equal(await page.inputValue('#search'), 'a/b');
    await page.fill('#search', '');
    await page.click('#entries-heading');
    await page.keyboard.press('Control+/');
    assert.notEqual(await page.evaluate(() => document.activeElement.id), 'search');

    // On the focused sort trigger "/" still goes to the search, and no menu stays open behind it.
    await page.focus('.sort-select .select-trigger');
    await page.keyboard.press('/');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
    assert.equal(await page.locator('.select-menu:popover-open').count(), 0);
    assert.equal(await page.getAttribute('.sort-select .select-trigger', 'aria-expanded'), 'false');
    await page.keyboard.type('Git');
    assert.equal(await page.inputValue('#search'), 'Git');
    await page.fill('#search', '');
  });
});

describe('layout switch and sidebar', () => {
  let ui;
  let page;
  before(async () => {
    ui = await openUi({ api: { list }, viewport: { width: 721, height: 700 } });
    page = ui.page;
    await ui.goto();
  });
  after(async () => ui && ui.stop());

  const isList = () => page.$eval('#entries', (el) => el.classList.contains('list'));

  it('is a grid at 721 px and a list at 720 px until the user chooses', async () => {
    assert.equal(await isList(), false);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('sidebar')).transform), 'none');
    await page.setViewportSize({ width: 720, height: 700 });
    await page.waitForFunction(() => document.getElementById('entries').classList.contains('list'));
    assert.equal(await page.getAttribute('#list-view', 'aria-pressed'), 'true');
    assert.equal(await page.evaluate(() => document.getElementById('sidebar').inert), true);
    assert.equal(await page.isVisible('.topbar-location-text'), false);
    await page.setViewportSize({ width: 721, height: 700 });
    await page.waitForFunction(() => !document.getElementById('entries').classList.contains('list'));
    // A manual choice sticks through later width changes.
    await page.click('#list-view');
    await page.setViewportSize({ width: 720, height: 700 });
    await page.setViewportSize({ width: 1000, height: 700 });
    // Media-query listeners run in the frame's rendering steps, before its animation callbacks.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.equal(await isList(), true);
    await page.click('#grid-view');
    assert.equal(await isList(), false);
    assert.equal(await page.getAttribute('#grid-view', 'aria-pressed'), 'true');
  });

  it('collapses the wide sidebar from the menu button', async () => {
    await page.setViewportSize({ width: 1000, height: 700 });
    assert.equal(await page.getAttribute('#menu-toggle', 'aria-label'), 'Navigation einklappen');
    await page.click('#menu-toggle');
    assert.equal(await page.evaluate(() => document.body.classList.contains('sidebar-collapsed')), true);
    assert.equal(await page.getAttribute('#menu-toggle', 'aria-expanded'), 'false');
    assert.equal(await page.getAttribute('#menu-toggle', 'aria-label'), 'Navigation öffnen');
    assert.equal(await page.evaluate(() => document.getElementById('sidebar').inert), true);
    await page.click('#menu-toggle');
    assert.equal(await page.getAttribute('#menu-toggle', 'aria-expanded'), 'true');
    assert.equal(await page.evaluate(() => document.getElementById('sidebar').inert), false);
  });

  it('opens the narrow overlay with scroll lock and focus trap, and closes it by Escape', async () => {
    await page.setViewportSize({ width: 400, height: 500 });
    // The page has seen the narrow width once the wide sidebar has left the keyboard order; a
    // click before that would be undone by the width change arriving in the next frame.
    await page.waitForFunction(() => document.getElementById('sidebar').inert);
    const y = await page.evaluate(() => { window.scrollTo(0, 300); return window.scrollY; });
    assert.ok(y > 0);
    // A synthetic click: Playwright would scroll the page to the button first.
    await page.evaluate(() => document.getElementById('menu-toggle').click());
    await page.waitForFunction(() => document.getElementById('sidebar').classList.contains('open'));
    const state = () => page.evaluate(() => ({
      focus: document.activeElement.className,
      mainInert: document.getElementById('main').inert,
      locked: document.body.classList.contains('sidebar-scroll-locked'),
      top: document.body.style.top,
      role: document.getElementById('sidebar').getAttribute('role'),
      modal: document.getElementById('sidebar').getAttribute('aria-modal'),
      backdrop: !document.getElementById('sidebar-backdrop').hidden,
    }));
    assert.deepEqual(await state(), {
      focus: 'brand', mainInert: true, locked: true, top: `-${y}px`, role: 'dialog', modal: 'true', backdrop: true,
    });
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'account');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'brand');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'menu-toggle');
    const closed = await state();
    assert.equal(closed.mainInert, false);
    assert.equal(closed.locked, false);
    assert.equal(closed.role, null);
    assert.equal(await page.evaluate(() => window.scrollY), y);
  });

  it('switches transitions and the loading shimmer off when reduced motion is asked for', async () => {
    await page.setViewportSize({ width: 1000, height: 700 });
    const motion = () => page.evaluate(() => {
      const block = document.createElement('div');
      block.className = 'loading-block';
      document.body.append(block);
      const result = {
        sidebar: getComputedStyle(document.getElementById('sidebar')).transitionDuration,
        pages: getComputedStyle(document.getElementById('settings-pages')).transitionDuration,
        shimmer: getComputedStyle(block).animationName,
      };
      block.remove();
      return result;
    });
    assert.deepEqual(await motion(), { sidebar: '0.2s', pages: '0.32s', shimmer: 'kesto-loading' });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await motion(), { sidebar: '0s', pages: '0s', shimmer: 'none' });
    await page.emulateMedia({ reducedMotion: 'no-preference' });
  });

  it('closes the overlay on navigation, on the backdrop and when the window grows past 720 px', async () => {
    await page.setViewportSize({ width: 400, height: 500 });
    await page.click('#menu-toggle');
    await page.click('#main-nav [data-view="favorites"]');
    assert.equal(await page.$eval('#sidebar', (el) => el.classList.contains('open')), false);
    await page.click('#menu-toggle');
    await page.mouse.click(380, 250);
    assert.equal(await page.$eval('#sidebar', (el) => el.classList.contains('open')), false);
    await page.click('#menu-toggle');
    await page.setViewportSize({ width: 721, height: 500 });
    await page.waitForFunction(() => !document.getElementById('sidebar').classList.contains('open'));
    assert.equal(await page.evaluate(() => document.getElementById('main').inert), false);
    assert.equal(await page.isVisible('#sidebar-backdrop'), false);
  });
});

describe('"Neuer Eintrag" tile', () => {
  let ui;
  let page;
  before(async () => {
    ui = await openUi({
      api: { list },
      initScript: () => localStorage.setItem('kesto:showCreateEntry:1', 'true'),
    });
    page = ui.page;
    await ui.goto();
  });
  after(async () => ui && ui.stop());

  const tile = () => page.$$eval('#entries > *', (els) => els.map((el) => el.id).filter(Boolean));

  it('ends a non-empty list, but never an empty one or the shared view', async () => {
    assert.deepEqual(await tile(), ['create-entry']);
    assert.equal(await page.$eval('#entries > :last-child', (el) => el.id), 'create-entry');
    await page.fill('#search', 'nichts dergleichen');
    assert.deepEqual(await tile(), []);
    assert.equal(await page.isVisible('#empty-state'), true);
    await page.click('#main-nav [data-view="shared"]');
    assert.deepEqual(await tile(), []);
    await page.click('#main-nav [data-view="all"]');
    await page.click('#create-entry');
    await page.waitForFunction(() => document.getElementById('editor-dialog').open);
  });
});

describe('a long list', () => {
  // Far more cards than fit on a screen: the page holds only those near it, while positions,
  // counts, order and the keyboard stay those of the whole list.
  const entries = Array.from({ length: 700 }, (_, i) => ({
    id: `e${i}`, type: 'text', title: `Eintrag ${String(i).padStart(3, '0')}`, text: `Text ${i}`, secret: false,
    folderId: null, favorite: false, notes: '', icon: null, iconBackground: '#223344',
    updatedAt: new Date(Date.UTC(2026, 0, 1) + i * 60000).toISOString(),
  }));
  // Shared cards carry an extra line, so their rows are taller.
  const shares = Array.from({ length: 120 }, (_, i) => ({
    id: `s${i}`, type: 'password', title: `Geteilt ${String(i).padStart(3, '0')}`, username: `u${i}`,
    folderId: null, favorite: false, notes: '', icon: null, sharedBy: 'Ben', permission: 'read',
    updatedAt: new Date(Date.UTC(2025, 0, 1) + i * 60000).toISOString(),
  }));
  let ui;
  let page;
  before(async () => {
    ui = await openUi({
      api: { list: { folders: [], entries: [...entries, ...shares], syncSupported: false, security: { requirePasswordForSecrets: false } } },
      initScript: () => localStorage.setItem('kesto:showCreateEntry:1', 'true'),
    });
    page = ui.page;
    await ui.goto();
  });
  after(async () => ui && ui.stop());

  const newestFirst = (list) => list.slice().sort((a, b) => b.updatedAt.localeCompare(a.updatedAt)).map((e) => e.title);
  const byName = entries.map((e) => e.title).sort((a, b) => a.localeCompare(b, 'de'));

  // The cards in the page: their list positions, set sizes and titles, and whether they sit in
  // one unbroken run of positions.
  const shown = () => page.$$eval('#entries > .entry-card:not(.create-entry)', (els) => els.map((el) => ({
    at: Number(el.getAttribute('aria-posinset')),
    of: Number(el.getAttribute('aria-setsize')),
    title: el.querySelector('.entry-title').textContent,
  })));
  async function checkWindow(order) {
    const cards = await shown();
    assert.ok(cards.length > 0 && cards.length < 120, `a window of the list, not all of it (${cards.length})`);
    cards.forEach((card, n) => {
      assert.equal(card.of, order.length);
      assert.equal(card.at, cards[0].at + n, 'positions run without gaps');
      assert.equal(card.title, order[card.at - 1], `position ${card.at}`);
    });
    return cards;
  }
  // The card (entry title or tile) that the bottom of the screen shows.
  const lastOnScreen = () => page.evaluate(() => {
    const onScreen = [...document.querySelectorAll('#entries > *')].filter((el) => {
      const box = el.getBoundingClientRect();
      return box.bottom > 0 && box.top < window.innerHeight;
    });
    const el = onScreen[onScreen.length - 1];
    return el ? (el.id || el.querySelector('.entry-title').textContent) : null;
  });
  async function scrollToEnd() {
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await page.waitForFunction(() => document.querySelector('#entries > :last-child').id === 'create-entry'
      && document.getElementById('entries').style.paddingBottom === '0px');
  }
  async function scrollToTop() {
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForFunction(() => document.querySelector('#entries > .entry-card').getAttribute('aria-posinset') === '1');
  }

  it('shows the cards on screen with the positions of the whole list; the end holds the last entry and the tile', async () => {
    assert.equal(await text(page, '#result-count'), '700');
    const order = newestFirst(entries);
    const first = await checkWindow(order);
    assert.equal(first[0].at, 1);
    await scrollToEnd();
    const last = await checkWindow(order);
    assert.equal(last[last.length - 1].at, 700);
    assert.equal(await lastOnScreen(), 'create-entry');
    // Halfway down the screen shows the middle of the list, with no empty rows.
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight / 2));
    // The end's window also starts past 100, so wait for cards that are on the screen as well.
    await page.waitForFunction(() => {
      const cards = [...document.querySelectorAll('#entries > .entry-card:not(.create-entry)')];
      const at = (el) => Number(el.getAttribute('aria-posinset'));
      return at(cards[0]) > 100 && at(cards[cards.length - 1]) < 700 && cards.some((el) => {
        const box = el.getBoundingClientRect();
        return box.bottom > 0 && box.top < window.innerHeight;
      });
    });
    await checkWindow(order);
    assert.match(await lastOnScreen(), /^Eintrag \d+$/);

    // Taller shared cards: the end of that view is the last share.
    await page.click('#main-nav [data-view="shared"]');
    await page.waitForFunction(() => document.getElementById('result-count').textContent === '120');
    await scrollToEndOf(newestFirst(shares));
    await page.click('#main-nav [data-view="all"]');
    await scrollToTop();
    assert.deepEqual(ui.errors, []);
  });

  // Scrolls to the end; the last card there is the list's last, then the tile if there is one.
  async function scrollToEndOf(order, tile = false) {
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await page.waitForFunction((n) => [...document.querySelectorAll('#entries > .entry-card:not(.create-entry)')].pop()
      .getAttribute('aria-posinset') === String(n)
      && document.getElementById('entries').style.paddingBottom === '0px', order.length);
    await checkWindow(order);
    assert.equal(await lastOnScreen(), tile ? 'create-entry' : order[order.length - 1]);
  }

  it('searches and sorts the whole list, keeps the cards a keystroke leaves alone, and ends on the last keystroke', async () => {
    await page.$$eval('#entries .entry-card', (els) => els.forEach((el) => { el.kept = true; }));
    const before = await shown();
    await page.fill('#search', 'eintrag 6');
    assert.equal(await text(page, '#result-count'), '100');
    await checkWindow(newestFirst(entries.filter((e) => e.title.startsWith('Eintrag 6'))));
    await page.fill('#search', '');
    assert.equal(await text(page, '#result-count'), '700');
    await checkWindow(newestFirst(entries));
    // The same elements came back rather than new ones.
    assert.equal(await page.$$eval('#entries .entry-card:not(.create-entry)', (els) => els.filter((el) => !el.kept).length), 0);
    assert.deepEqual((await shown()).map((card) => card.title), before.map((card) => card.title));

    await chooseSort(page, 'Name');
    await page.waitForFunction((title) => document.querySelector('#entries .entry-title').textContent === title, byName[0]);
    await checkWindow(byName);
    await scrollToEndOf(byName, true);
    // Typing fast: every keystroke draws its list at once, and the last one is what stays.
    await page.evaluate(() => {
      const search = document.getElementById('search');
      for (const value of ['e', 'ei', 'eintrag 2', 'eintrag 25']) {
        search.value = value;
        search.dispatchEvent(new Event('input', { bubbles: true }));
      }
    });
    assert.deepEqual((await checkWindow(byName.filter((t) => t.startsWith('Eintrag 25')))).length, 10);
    assert.equal(await page.$eval('#entries > :last-child', (el) => el.id), 'create-entry');
    await page.fill('#search', '');
    // The styled select closes when the page scrolls, so it is opened with the page at rest.
    await scrollToTop();
    await chooseSort(page, 'Zuletzt geändert');
    await page.waitForFunction((title) => document.querySelector('#entries .entry-title').textContent === title,
      newestFirst(entries)[0]);
    assert.deepEqual(ui.errors, []);
  });

  // A refresh may draw more than once (the list, then the window checked after the frame):
  // the window is read until it holds the order wanted; a stale order never would.
  async function windowBecomes(order) {
    let last = null;
    await until('the window in the order wanted', async () => {
      try {
        return await checkWindow(order);
      } catch (error) {
        last = error;
        return null;
      }
    }).catch((timeout) => { throw last || timeout; });
  }

  it('sorts a list that came anew: an entry changed elsewhere moves up, in a search too', async () => {
    // A search drawn from the old list first, so that the page has sorted that one already.
    await page.fill('#search', 'eintrag 1');
    const older = entries.filter((e) => e.title.startsWith('Eintrag 1'));
    await checkWindow(newestFirst(older));
    const moved = { ...older[older.length - 1], updatedAt: '2030-01-01T00:00:00.000Z' };
    const changed = entries.map((e) => (e.id === moved.id ? moved : e));
    try {
      ui.api.list = { ...ui.api.list, entries: [...changed, ...shares] };
      await page.evaluate(() => window.dispatchEvent(new Event('kesto:refresh')));
      await windowBecomes(newestFirst(changed.filter((e) => e.title.startsWith('Eintrag 1'))));
      await page.fill('#search', '');
      await windowBecomes(newestFirst(changed));
    } finally {
      // The list as the other cases know it.
      ui.api.list = { ...ui.api.list, entries: [...entries, ...shares] };
      await page.fill('#search', '');
      await page.evaluate(() => window.dispatchEvent(new Event('kesto:refresh')));
      await windowBecomes(newestFirst(entries));
    }
  });

  // What has the focus: the list position of its card and which control of it.
  const focusAt = () => page.evaluate(() => {
    const el = document.activeElement;
    const card = el && el.closest('#entries > *');
    if (!card) return el && el !== document.body ? el.className || el.id : 'body';
    return `${card.getAttribute('aria-posinset') || card.id}:${el.classList.contains('favorite-toggle') ? 'star' : 'open'}`;
  });

  it('Tab and Shift+Tab walk the whole list in order across the edge of the window', async () => {
    const cards = await shown();
    const edge = cards[cards.length - 1].at;
    await page.focus('#entries [data-open]');
    const walked = [await focusAt()];
    for (let n = 0; n < 2 * (edge + 3) - 1; n++) {
      await page.keyboard.press('Tab');
      walked.push(await focusAt());
    }
    const expected = [];
    for (let at = 1; at <= edge + 3; at++) expected.push(`${at}:open`, `${at}:star`);
    assert.deepEqual(walked, expected);
    for (let n = 0; n < 4; n++) await page.keyboard.press('Shift+Tab');
    assert.equal(await focusAt(), `${edge + 1}:star`);

    // From a card at the top of a window further down, Shift+Tab reaches the card before it.
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight / 2));
    await page.waitForFunction(() => Number(document.querySelector('#entries > .entry-card').getAttribute('aria-posinset')) > 100);
    const top = (await shown())[0].at;
    await page.focus(`#entries > [aria-posinset="${top}"] [data-open]`);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusAt(), `${top - 1}:star`);

    // Tab from the toolbar while the window shows the middle enters the list at its first card.
    await page.evaluate(() => document.querySelector('.sort-select .select-trigger').focus({ preventScroll: true }));
    assert.ok((await shown())[0].at > 1);
    await page.keyboard.press('Tab');
    assert.equal(await focusAt(), '1:open');
    assert.deepEqual(ui.errors, []);
  });

  it('keeps a focused card while the screen scrolls a little away from it', async () => {
    await scrollToTop();
    await page.focus('#entries > [aria-posinset="2"] [data-favorite]');
    await page.evaluate(() => { document.activeElement.marked = true; });
    await page.evaluate(() => window.scrollBy(0, 3 * window.innerHeight));
    await page.waitForFunction(() => Number(document.querySelector('#entries > .entry-card:last-child').getAttribute('aria-posinset')) > 40);
    assert.equal(await page.evaluate(() => document.activeElement.marked === true && document.activeElement.isConnected), true);
    await checkWindow(newestFirst(entries));
  });

  it('follows the width: the column count changes and the list layout has one column', async () => {
    await scrollToTop();
    const columns = () => page.$$eval('#entries > .entry-card', (els) => {
      const top = els[0].getBoundingClientRect().top;
      return els.filter((el) => Math.abs(el.getBoundingClientRect().top - top) < 1).length;
    });
    assert.equal(await columns(), 3);
    await page.setViewportSize({ width: 900, height: 800 });
    await page.waitForFunction(() => getComputedStyle(document.getElementById('entries')).getPropertyValue('--entry-columns').trim() === '2');
    await page.waitForFunction(() => {
      // The window is placed for two columns: its rows fill the screen.
      const els = [...document.querySelectorAll('#entries > .entry-card')];
      return els.length % 2 === 0 && els[els.length - 1].getBoundingClientRect().top > window.innerHeight;
    });
    assert.equal(await columns(), 2);
    await checkWindow(newestFirst(entries));
    await scrollToEnd();
    assert.equal(await lastOnScreen(), 'create-entry');
    await checkWindow(newestFirst(entries));

    await page.click('#list-view');
    assert.equal(await columns(), 1);
    await scrollToEnd();
    assert.equal(await lastOnScreen(), 'create-entry');
    const rows = await checkWindow(newestFirst(entries));
    assert.equal(rows[rows.length - 1].at, 700);
    await page.click('#grid-view');
    await page.setViewportSize({ width: 1200, height: 800 });
    assert.deepEqual(ui.errors, []);
  });

  it('does not keep a card of every entry it ever showed once they have left the screen', async () => {
    // Down the whole list a screen at a time, each step waiting for the frame that places it.
    await page.evaluate(async () => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      for (let y = 0; y < document.documentElement.scrollHeight; y += window.innerHeight) {
        window.scrollTo(0, y);
        await frame();
        await frame();
      }
    });
    await scrollToTop();
    const cdp = await ui.context.newCDPSession(page);
    try {
      await cdp.send('HeapProfiler.collectGarbage');
      const proto = await cdp.send('Runtime.evaluate', { expression: 'HTMLElement.prototype' });
      const all = await cdp.send('Runtime.queryObjects', { prototypeObjectId: proto.result.objectId });
      const counted = await cdp.send('Runtime.callFunctionOn', {
        objectId: all.objects.objectId,
        returnByValue: true,
        functionDeclaration: `function () {
          // The list holds the element prototypes as well, which are no elements.
          const card = (el) => { try { return el.matches('article.entry-card'); } catch { return false; } };
          const cards = this.filter(card);
          return { onPage: cards.filter((el) => el.isConnected).length, kept: cards.filter((el) => !el.isConnected).length };
        }`,
      });
      const { onPage, kept } = counted.result.value;
      assert.ok(onPage > 0);
      // A few screens' worth may stay for cards a search brings back; not the 820 of the list.
      assert.ok(kept <= 200, `${kept} cards kept off the page`);
    } finally {
      await cdp.detach();
    }
  });
});
