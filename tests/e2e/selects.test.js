'use strict';
// The styled selects in Chromium: naming, keys, type-ahead, placement, closers and the
// keyboard-navigation mode, on the real document with its content policy.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startDocumentServer, launchBrowser, FakeHost } = require('./support');

let docs;
test.before(async () => { docs = await startDocumentServer(); });
test.after(async () => { if (docs) await docs.stop(); });

async function openDocument(t, viewport = { width: 1280, height: 800 }) {
  const browser = await launchBrowser({ contextOptions: { viewport } });
  t.after(() => browser.close());
  await new FakeHost({ platform: 'linux' }).install(browser.context);
  const { page } = browser;
  await page.goto(docs.url('/index.html'));
  await page.waitForFunction(() => typeof KestoSelects === 'object');
  // Whatever the start-up shows (sign-in prompt, …) is closed; the tests open what they need.
  await page.evaluate(() => document.querySelectorAll('dialog[open]').forEach((d) => d.close()));
  return page;
}

// The menu's state as the user and assistive technology see it.
function menuState(page, selectId) {
  return page.evaluate((id) => {
    const trigger = document.querySelector(`#${id} + .select-trigger`);
    const menu = document.getElementById(`${id}-options`);
    const highlighted = menu.querySelector('.select-option.highlighted');
    return {
      open: menu.matches(':popover-open'),
      expanded: trigger.getAttribute('aria-expanded'),
      highlighted: highlighted ? highlighted.textContent.replace('✓', '') : null,
      activedescendant: trigger.getAttribute('aria-activedescendant'),
      highlightedId: highlighted ? highlighted.id : null,
      caption: trigger.textContent,
      value: document.getElementById(id).value,
      focused: document.activeElement === trigger,
    };
  }, selectId);
}

function openEditor(page) {
  return page.evaluate(() => {
    const folders = document.getElementById('entry-folder');
    folders.replaceChildren(...['Ohne Ordner', 'Arbeit', 'Bank', 'Privat', 'Reisen'].map((name, i) => {
      const option = new Option(name, String(i));
      option.selected = name === 'Bank';
      return option;
    }));
    KestoSelects.sync();
    document.getElementById('editor-dialog').showModal();
  });
}

test('every select is wrapped, named and follows its select', async (t) => {
  const page = await openDocument(t);
  const wrapped = await page.evaluate(() => Array.from(document.querySelectorAll('select')).map((s) => {
    const trigger = s.parentElement.querySelector('.select-trigger');
    const menu = document.getElementById(trigger.getAttribute('aria-controls'));
    return {
      id: s.id,
      hidden: s.hidden,
      wrapper: s.parentElement.className,
      name: trigger.getAttribute('aria-label'),
      menuName: menu.getAttribute('aria-label'),
      role: `${trigger.getAttribute('role')}/${menu.getAttribute('role')}`,
      menuId: menu.id,
    };
  }));
  assert.deepEqual(wrapped.map((w) => [w.id, w.name, w.wrapper]), [
    ['sort', 'Einträge sortieren', 'custom-select sort-select'],
    ['entry-type', 'Typ', 'custom-select'],
    ['entry-folder', 'Ordner', 'custom-select'],
    ['folder-parent', 'Übergeordneter Ordner', 'custom-select'],
  ]);
  for (const w of wrapped) {
    assert.equal(w.hidden, true);
    assert.equal(w.menuName, w.name);
    assert.equal(w.role, 'combobox/listbox');
    assert.equal(w.menuId, `${w.id}-options`);
  }

  // The trigger follows changes made by the other modules: options, selection, disabling.
  await page.evaluate(() => {
    const parent = document.getElementById('folder-parent');
    parent.append(new Option('Gruppe', 'g'));
    parent.disabled = true;
  });
  await page.waitForFunction(() => document.querySelector('#folder-parent + .select-trigger').disabled);
  assert.equal((await menuState(page, 'folder-parent')).caption, 'Gruppe');
  await page.evaluate(() => {
    const parent = document.getElementById('folder-parent');
    parent.replaceChildren();
    parent.disabled = false;
  });
  await page.waitForFunction(() => !document.querySelector('#folder-parent + .select-trigger').disabled);
  assert.equal((await menuState(page, 'folder-parent')).caption, 'Bitte wählen');
});

test('choosing by keyboard: open on the selection, move without wrapping, choose, close', async (t) => {
  const page = await openDocument(t);
  await openEditor(page);
  await page.evaluate(() => {
    window.changes = [];
    document.addEventListener('change', (e) => window.changes.push(`${e.target.id}=${e.target.value}`));
  });
  await page.focus('#entry-folder + .select-trigger');
  await page.keyboard.press('ArrowDown');
  let state = await menuState(page, 'entry-folder');
  assert.equal(state.open, true);
  assert.equal(state.expanded, 'true');
  assert.equal(state.highlighted, 'Bank');
  assert.equal(state.activedescendant, state.highlightedId);
  assert.equal(state.highlightedId, 'entry-folder-options-2');

  for (let i = 0; i < 4; i += 1) await page.keyboard.press('ArrowDown');
  assert.equal((await menuState(page, 'entry-folder')).highlighted, 'Reisen');
  await page.keyboard.press('Home');
  assert.equal((await menuState(page, 'entry-folder')).highlighted, 'Ohne Ordner');
  await page.keyboard.press('ArrowUp');
  assert.equal((await menuState(page, 'entry-folder')).highlighted, 'Ohne Ordner');
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');

  state = await menuState(page, 'entry-folder');
  assert.equal(state.open, false);
  assert.equal(state.expanded, 'false');
  assert.equal(state.activedescendant, null);
  assert.equal(state.value, '3');
  assert.equal(state.caption, 'Privat');
  assert.equal(state.focused, true);
  assert.deepEqual(await page.evaluate(() => window.changes), ['entry-folder=3']);

  // Space opens, Escape closes the menu only: the editor stays open.
  await page.keyboard.press(' ');
  assert.equal((await menuState(page, 'entry-folder')).open, true);
  await page.keyboard.press('Escape');
  assert.equal((await menuState(page, 'entry-folder')).open, false);
  assert.equal(await page.evaluate(() => document.getElementById('editor-dialog').open), true);
  // Tab closes and moves on.
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Tab');
  state = await menuState(page, 'entry-folder');
  assert.equal(state.open, false);
  assert.equal(state.focused, false);
});

test('type-ahead finds options by their German lower-case text', async (t) => {
  const page = await openDocument(t);
  // The typed text expires after a pause; the page's clock stands still until the test moves it,
  // so a slow machine can neither split "sc" nor stretch a pause.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  await openEditor(page);
  await page.focus('#entry-type + .select-trigger');
  await page.keyboard.type('sc');
  let state = await menuState(page, 'entry-type');
  assert.equal(state.open, true);
  assert.equal(state.highlighted, 'Schlüssel & Werte');
  await page.keyboard.press('Escape');
  await page.clock.runFor(700);
  await page.keyboard.type('pa');
  assert.equal((await menuState(page, 'entry-type')).highlighted, 'Passwort');
  await page.clock.runFor(700);
  await page.keyboard.type('f');
  assert.equal((await menuState(page, 'entry-type')).highlighted, 'Freitext');
  await page.keyboard.press('Enter');
  assert.equal((await menuState(page, 'entry-type')).value, 'text');
  // Within the pause the typed text grows: "p" then "px", which matches nothing and keeps "Passwort".
  await page.clock.runFor(700);
  await page.keyboard.type('px');
  assert.equal((await menuState(page, 'entry-type')).highlighted, 'Passwort');
});

test('the menu opens upwards near the bottom and stays inside the window', async (t) => {
  const page = await openDocument(t, { width: 500, height: 400 });
  await openEditor(page);
  const box = await page.evaluate(() => {
    const trigger = document.querySelector('#entry-folder + .select-trigger');
    // Moves the trigger near the bottom edge of the small window.
    trigger.scrollIntoView({ block: 'end' });
    const r = trigger.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, width: r.width };
  });
  await page.click('#entry-folder + .select-trigger');
  const menu = await page.evaluate(() => {
    const r = document.getElementById('entry-folder-options').getBoundingClientRect();
    const style = getComputedStyle(document.getElementById('entry-folder-options'));
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, maxHeight: style.maxHeight };
  });
  const below = 400 - box.bottom - 14;
  const above = box.top - 14;
  assert.ok(below < 180 && above > below, `trigger at ${box.top}–${box.bottom}`);
  assert.ok(Math.abs(menu.bottom - (box.top - 6)) < 1, `menu bottom ${menu.bottom}, trigger top ${box.top}`);
  assert.ok(Math.abs(parseFloat(menu.maxHeight) - Math.min(Math.max(above, 80), 280)) < 0.01, menu.maxHeight);
  assert.ok(menu.left >= 12 && menu.right <= 500 - 12);
  assert.equal(menu.width, Math.min(Math.max(box.width, 180), 500 - 24));
});

test('the menu closes on a press outside, a scroll outside, a resize and a dialog closing', async (t) => {
  const page = await openDocument(t, { width: 900, height: 500 });
  await openEditor(page);
  const trigger = '#entry-folder + .select-trigger';
  const isOpen = async () => (await menuState(page, 'entry-folder')).open;
  const frames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  // The editor's own scrolling box around the trigger, as a wheel would move it.
  const scrollEditor = (to) => page.evaluate((where) => {
    let box = document.querySelector('#entry-folder + .select-trigger').parentElement;
    while (box && !(box.scrollHeight > box.clientHeight && /auto|scroll/.test(getComputedStyle(box).overflowY))) {
      box = box.parentElement;
    }
    if (!box) return null;
    box.scrollTop = where === 'end' ? box.scrollHeight : box.scrollTop + where;
    const t = document.querySelector('#entry-folder + .select-trigger').getBoundingClientRect();
    const b = box.getBoundingClientRect();
    return { inView: t.bottom > b.top && t.top < b.bottom };
  }, to);
  const gapToMenu = () => page.evaluate(() => {
    const t = document.querySelector('#entry-folder + .select-trigger').getBoundingClientRect();
    const m = document.getElementById('entry-folder-options').getBoundingClientRect();
    return Math.round(m.top > t.top ? m.top - t.bottom : t.top - m.bottom);
  });

  // Scrolling the editor a little moves the trigger, and the menu goes along.
  await page.click(trigger);
  assert.equal(await gapToMenu(), 6);
  assert.deepEqual(await scrollEditor(20), { inView: true });
  await frames();
  assert.equal(await isOpen(), true);
  assert.equal(await gapToMenu(), 6);
  await page.keyboard.press('Escape');
  await scrollEditor(-20);

  // Scrolling inside the menu keeps it; scrolling the editor until the trigger is gone closes it.
  await page.click(trigger);
  await page.evaluate(() => {
    const menu = document.getElementById('entry-folder-options');
    menu.style.maxHeight = '60px';
    menu.scrollTop = 40;
  });
  // Scroll events are dispatched with the next frame; after two, the menu has had its say.
  await frames();
  assert.equal(await isOpen(), true);
  assert.deepEqual(await scrollEditor('end'), { inView: false }, 'the editor scrolls the trigger away in a 500 px high window');
  await page.waitForFunction(() => !document.getElementById('entry-folder-options').matches(':popover-open'));
  await scrollEditor(-10000);

  // A pointer press outside closes; one on the menu chooses.
  await page.click(trigger);
  // The dialog's left padding, beside the menu: inside the editor, so no backdrop click.
  const spot = await page.evaluate(() => {
    const r = document.getElementById('editor-dialog').getBoundingClientRect();
    return { x: r.left + 4, y: r.top + r.height / 2 };
  });
  await page.mouse.click(spot.x, spot.y);
  assert.equal(await isOpen(), false);
  assert.equal(await page.evaluate(() => document.getElementById('editor-dialog').open), true);
  await page.click(trigger);
  await page.click('#entry-folder-options .select-option:has-text("Arbeit")');
  assert.equal(await isOpen(), false);
  assert.equal((await menuState(page, 'entry-folder')).value, '1');

  await page.click(trigger);
  await page.setViewportSize({ width: 880, height: 500 });
  await page.waitForFunction(() => !document.getElementById('entry-folder-options').matches(':popover-open'));

  await page.click(trigger);
  await page.evaluate(() => document.getElementById('editor-dialog').close());
  await page.waitForFunction(() => !document.getElementById('entry-folder-options').matches(':popover-open'));
  assert.equal((await menuState(page, 'entry-folder')).expanded, 'false');
});

test('the sort menu stays with its trigger while the page scrolls, and closes once the trigger is out of view', async (t) => {
  const page = await openDocument(t, { width: 1280, height: 600 });
  await page.evaluate(() => { document.body.style.minHeight = '4000px'; });
  const frames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const place = () => page.evaluate(() => {
    const t = document.querySelector('#sort + .select-trigger').getBoundingClientRect();
    const m = document.getElementById('sort-options').getBoundingClientRect();
    return { open: document.getElementById('sort-options').matches(':popover-open'), gap: Math.round(m.top - t.bottom) };
  });
  await page.click('#sort + .select-trigger');
  assert.deepEqual(await place(), { open: true, gap: 6 });
  await page.evaluate(() => window.scrollBy(0, 40));
  await frames();
  assert.deepEqual(await place(), { open: true, gap: 6 });
  await page.evaluate(() => window.scrollBy(0, 2000));
  await page.waitForFunction(() => !document.getElementById('sort-options').matches(':popover-open'));
  assert.equal((await menuState(page, 'sort')).expanded, 'false');
});

test('focus rings follow the keyboard, never media keys or the pointer', async (t) => {
  const page = await openDocument(t);
  const keyboardMode = () => page.evaluate(() => document.body.classList.contains('keyboard-navigation'));
  await page.mouse.click(600, 400);
  assert.equal(await keyboardMode(), false);
  await page.focus('#sort + .select-trigger');
  await page.keyboard.press('ArrowDown');
  assert.equal(await keyboardMode(), true);
  assert.equal((await menuState(page, 'sort')).open, true);
  await page.keyboard.press('AudioVolumeUp');
  assert.equal(await keyboardMode(), false);
  assert.equal((await menuState(page, 'sort')).open, false);
  await page.keyboard.press('Tab');
  assert.equal(await keyboardMode(), true);
  await page.mouse.down();
  await page.mouse.up();
  assert.equal(await keyboardMode(), false);
});
