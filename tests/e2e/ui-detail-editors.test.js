'use strict';
// The entry detail and the editors in Chromium against the reference server over HTTPS: unlock
// with the account password, reveal and copy, the wipe when the window is hidden, a late detail
// answer, editing with a type change and validation, the unsaved-changes guard, and deleting a
// folder. The demo account's data is the fixture.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./support');

const MASK = '••••••••••••';

describe('entry detail and editors', () => {
  let env;
  let page;
  let token;

  const { text, isOpen, toastText, api } = h.pageHelpers(() => ({ page, server: env.server, token }));

  // Styled selects stand in for the native ones; choose the way a user does.
  async function choose(selectId, label) {
    const trigger = `.custom-select:has(#${selectId}) .select-trigger`;
    // Click where the user sees the trigger: a dialog that scrolls while the menu is open
    // closes the menu, so nothing may scroll between the two clicks.
    await page.$eval(trigger, (el) => el.scrollIntoView({ block: 'nearest' }));
    // Wait until the trigger stands still over two frames (a smooth scroll may still be moving it).
    await page.$eval(trigger, (el) => new Promise((resolve) => {
      let last = null;
      const step = () => {
        const top = el.getBoundingClientRect().top;
        if (top === last) resolve();
        else {
          last = top;
          requestAnimationFrame(step);
        }
      };
      requestAnimationFrame(step);
    }));
    const box = await page.locator(trigger).boundingBox();
    await page.mouse.click(box.x + 20, box.y + box.height / 2);
    const option = page.locator(`#${selectId}-options .select-option`, { hasText: label }).first();
    const spot = await option.boundingBox();
    await page.mouse.click(spot.x + 20, spot.y + spot.height / 2);
  }

  async function openDetailUnlocked(id) {
    await page.click(`[data-open="${id}"]`);
    await page.waitForFunction(() => document.getElementById('unlock-dialog').open
      || document.querySelector('#detail-content [data-copy]'));
    if (await isOpen('unlock-dialog')) {
      await page.fill('#unlock-password', env.server.demoPassword);
      await page.click('#unlock-submit');
    }
    await page.waitForSelector('#detail-content [data-copy]');
  }

  before(async () => {
    env = await h.startEnvironment({ browser: { contextOptions: { viewport: { width: 1200, height: 820 } } } });
    page = env.page;
    token = (await env.server.control('/test-control/sessions', { body: { username: 'demo' } })).token;
    env.fake.session = token;
    await page.goto(env.docs.url('/index.html'));
    await page.waitForSelector('[data-open="mail"]');
  });

  after(async () => {
    if (env) await env.stop();
  });

  it('asks for the account password, then shows the values masked, reveals and copies them', async () => {
    await page.click('[data-open="mail"]');
    await page.waitForSelector('#unlock-dialog[open]');
    assert.equal(await isOpen('detail-dialog'), false);

    await page.fill('#unlock-password', 'ganz-falsch');
    await page.click('#unlock-submit');
    await page.waitForFunction(() => document.getElementById('unlock-error').textContent !== '');
    assert.equal(await isOpen('unlock-dialog'), true);
    assert.equal(await page.inputValue('#unlock-password'), '');

    await page.fill('#unlock-password', env.server.demoPassword);
    await page.click('#unlock-submit');
    await page.waitForSelector('#detail-content [data-reveal="1"]');
    assert.equal(await isOpen('unlock-dialog'), false);
    assert.equal(await text('#detail-title'), 'E-Mail-Postfach');
    assert.equal(await text('#detail-value-0'), 'alex@example.org');
    assert.equal(await text('#detail-value-1'), MASK);
    const link = await page.$eval('#detail-value-2', (a) => [a.tagName, a.getAttribute('href'), a.target, a.rel]);
    assert.deepEqual(link, ['A', 'https://mail.example.org/', '_blank', 'noopener noreferrer']);

    // Copying needs no reveal: the real value reaches the clipboard, the screen stays masked.
    await page.click('[data-copy="1"]');
    assert.equal(await toastText('In die Zwischenablage kopiert.'), 'In die Zwischenablage kopiert.');
    const password = env.fake.clipboard;
    assert.equal(typeof password, 'string');
    assert.ok(password.length >= 8 && password !== MASK);
    assert.equal(await text('#detail-value-1'), MASK);

    await page.click('[data-reveal="1"]');
    assert.equal(await text('#detail-value-1'), password);
    assert.equal(await page.getAttribute('[data-reveal="1"]', 'aria-pressed'), 'true');
    assert.equal(await page.getAttribute('[data-reveal="1"]', 'aria-label'), 'Passwort verbergen');
    await page.click('[data-reveal="1"]');
    assert.equal(await text('#detail-value-1'), MASK);
    assert.equal(await page.getAttribute('[data-reveal="1"]', 'aria-label'), 'Passwort anzeigen');

    // A clipboard the host cannot write says so.
    const dispatch = env.fake.dispatch.bind(env.fake);
    env.fake.dispatch = async (op, payload) => {
      if (op === 'writeText') throw new Error('Die Zwischenablage ist nicht verfügbar.');
      return dispatch(op, payload);
    };
    try {
      await page.click('[data-copy="0"]');
      await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Kopieren'));
      assert.equal(await text('#toast'), 'Kopieren nicht möglich. Wert anzeigen und manuell kopieren.');
    } finally {
      env.fake.dispatch = dispatch;
    }
  });

  it('hiding the window wipes the revealed detail and locks the values on the server', async () => {
    assert.equal(await isOpen('detail-dialog'), true);
    await page.click('[data-reveal="1"]');
    const password = await text('#detail-value-1');
    assert.notEqual(password, MASK);

    await env.fake.emitHostEvent(page, 'kesto:hidden', null);
    assert.equal(await isOpen('detail-dialog'), false);
    assert.equal(await page.$eval('#detail-content', (el) => el.childElementCount), 0);
    assert.equal(await page.evaluate((value) => document.body.innerHTML.includes(value), password), false);

    // The lock reached the server: the next detail asks for the password again.
    await page.waitForFunction(() => !document.querySelector('dialog[open]'));
    await h.until('the server to lock the confidential values', async () => (await env.server.request('/kesto/entries/mail',
      { headers: { Authorization: `Bearer ${token}` } })).status === 423);
    await page.click('[data-open="mail"]');
    await page.waitForSelector('#unlock-dialog[open]');
    await page.click('#unlock-dialog [data-close="unlock-dialog"]');
    assert.equal(await isOpen('unlock-dialog'), false);
  });

  it('drops a detail whose answer arrives after the window was hidden', async () => {
    await openDetailUnlocked('bank');
    await page.click('#detail-dialog [data-close="detail-dialog"]');

    let release;
    const gate = new Promise((resolve) => { release = resolve; });
    let fetched;
    const answered = new Promise((resolve) => { fetched = resolve; });
    // The answer is fetched at once (while the values are unlocked) and handed over late.
    await page.route('**/kesto/entries/github*', async (route) => {
      const url = new URL(route.request().url());
      const headers = await route.request().allHeaders();
      const res = await env.server.request(url.pathname + url.search, { headers: { Authorization: headers.authorization } });
      fetched(res.json);
      await gate;
      await route.fulfill({
        status: res.status,
        headers: { 'content-type': 'application/json', 'access-control-allow-origin': env.docs.origin },
        body: res.text,
      });
    });
    try {
      await page.click('[data-open="github"]');
      await page.waitForSelector('#detail-content .detail-loading');
      const body = await answered;
      assert.ok(body.entry && body.entry.password, 'the server answered with the values');
      await env.fake.emitHostEvent(page, 'kesto:hidden', null);
      // The page notes a response once its whole body has arrived (the network's own "finished"
      // may come before the page has it).
      await page.evaluate(() => {
        window.__lateAnswer = new Promise((resolve) => {
          new PerformanceObserver((list, observer) => {
            if (list.getEntries().some((entry) => entry.name.includes('/kesto/entries/github'))) {
              observer.disconnect();
              resolve();
            }
          }).observe({ type: 'resource' });
        });
      });
      release();
      // The late answer has reached the page; let its handlers run before looking.
      await page.evaluate(() => window.__lateAnswer);
      for (let i = 0; i < 2; i += 1) await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      assert.equal(await isOpen('detail-dialog'), false);
      assert.equal(await page.evaluate((value) => document.body.innerHTML.includes(value), body.entry.password), false);
    } finally {
      release();
      await page.unroute('**/kesto/entries/github*');
    }
  });

  it('edits from the detail: a changed type sends only its own fields, typed values survive switching', async () => {
    await openDetailUnlocked('github');
    await page.click('#edit-entry');
    await page.waitForSelector('#editor-dialog[open]');
    assert.equal(await isOpen('detail-dialog'), false);
    assert.equal(await text('#editor-title'), 'Eintrag bearbeiten');
    assert.equal(await page.inputValue('#editor-form [name="username"]'), 'alex-demo');
    assert.notEqual(await page.inputValue('#entry-password'), '');

    // Validation in order, with the dialog keeping what was typed.
    await page.fill('#editor-form [name="title"]', '   ');
    await page.click('#editor-save');
    assert.equal(await text('#editor-error'), 'Bitte einen Titel eingeben.');
    await page.fill('#editor-form [name="title"]', 'GitHub Notizen');
    await page.fill('#editor-form [name="url"]', 'ftp://github.com');
    await page.click('#editor-save');
    assert.equal(await text('#editor-error'), 'Bitte eine gültige Website eingeben, z. B. beispiel.de.');
    assert.equal(await page.inputValue('#editor-form [name="title"]'), 'GitHub Notizen');

    await choose('entry-type', 'Freitext');
    assert.equal(await page.isVisible('#password-fields'), false);
    assert.equal(await page.$eval('#editor-form [name="username"]', (el) => el.disabled), true);
    await page.click('#editor-save');
    assert.equal(await text('#editor-error'), 'Bitte einen Text eingeben.');
    await page.fill('#editor-form [name="text"]', 'Zugang über den Passwortmanager der Firma.');
    await choose('entry-type', 'Passwort');
    assert.equal(await page.inputValue('#editor-form [name="username"]'), 'alex-demo');
    await choose('entry-type', 'Freitext');

    const sent = page.waitForRequest((req) => req.method() === 'PUT' && /\/kesto\/entries\/github$/.test(new URL(req.url()).pathname));
    await page.click('#editor-save');
    const body = JSON.parse((await sent).postData());
    assert.equal(body.type, 'text');
    assert.equal(body.text, 'Zugang über den Passwortmanager der Firma.');
    for (const key of ['username', 'password', 'url', 'pairs']) assert.equal(key in body, false, key);
    assert.equal(await toastText('Änderungen gespeichert.'), 'Änderungen gespeichert.');
    assert.equal(await isOpen('editor-dialog'), false);

    const saved = (await api('/kesto')).entries.find((entry) => entry.id === 'github');
    assert.equal(saved.type, 'text');
    assert.equal(saved.title, 'GitHub Notizen');
    assert.equal(saved.username || '', '');
  });

  it('a new entry the server created while the list then failed to reload is reported as created, and exists once', async () => {
    await page.click('#new-entry');
    await page.waitForSelector('#editor-dialog[open]');
    await choose('entry-type', 'Passwort');
    await page.fill('#editor-form [name="title"]', 'Neu trotz Ausfall');
    await page.fill('#entry-password', 'Ausfall-Kennwort-1');
    // The POST goes through; the list asked for after it answers 503.
    const origin = await page.evaluate(() => window.location.origin);
    let created = false;
    await page.route('**/kesto**', async (route) => {
      const req = route.request();
      const path = new URL(req.url()).pathname;
      if (req.method() === 'POST' && path === '/kesto/entries') created = true;
      if (created && req.method() === 'GET' && path === '/kesto') {
        return route.fulfill({ status: 503, contentType: 'application/json',
          headers: { 'access-control-allow-origin': origin },
          body: JSON.stringify({ message: 'Der Server ist vorübergehend nicht verfügbar.' }) });
      }
      return route.continue();
    });
    try {
      await page.click('#editor-save');
      const expected = 'Eintrag erstellt. Die Liste konnte nicht neu geladen werden: Der Server ist vorübergehend nicht verfügbar.';
      assert.equal(await toastText(expected), expected);
      assert.equal(await isOpen('editor-dialog'), false);
      assert.equal(await text('#editor-error'), '');
    } finally {
      await page.unroute('**/kesto**');
    }
    const made = (await api('/kesto')).entries.filter((entry) => entry.title === 'Neu trotz Ausfall');
    assert.equal(made.length, 1);
  });

  it('asks before throwing away changes, and never closes a dialog whose save is running', async () => {
    await page.click('#new-entry');
    await page.waitForSelector('#editor-dialog[open]');
    await page.keyboard.press('Escape');
    assert.equal(await isOpen('editor-dialog'), false, 'an untouched editor closes at once');

    await page.click('#new-entry');
    await page.fill('#editor-form [name="title"]', 'Zugangskarte');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#discard-dialog[open]');
    await page.click('#discard-dialog [data-close="discard-dialog"]');
    assert.equal(await isOpen('discard-dialog'), false);
    assert.equal(await isOpen('editor-dialog'), true);
    assert.equal(await page.inputValue('#editor-form [name="title"]'), 'Zugangskarte');

    // A press inside the dialog that ends on the backdrop is no backdrop click.
    const box = await page.$eval('#editor-dialog', (el) => {
      const r = el.getBoundingClientRect();
      return { x: r.left, y: r.top };
    });
    await page.mouse.move(box.x + 40, box.y + 40);
    await page.mouse.down();
    await page.mouse.move(5, 5);
    await page.mouse.up();
    assert.equal(await isOpen('discard-dialog'), false);

    await page.mouse.click(5, 5);
    await page.waitForSelector('#discard-dialog[open]');
    await page.click('#discard-changes');
    assert.equal(await isOpen('discard-dialog'), false);
    assert.equal(await isOpen('editor-dialog'), false);

    // While the save runs, neither the backdrop nor Escape closes the editor.
    await page.click('#new-entry');
    await choose('entry-type', 'Freitext');
    await page.fill('#editor-form [name="title"]', 'Zugangskarte');
    await page.fill('#editor-form [name="text"]', 'Pforte Nord, Karte 17');
    let release;
    const gate = new Promise((resolve) => { release = resolve; });
    // Hold every write (a plain entry goes through the change queue's sync request).
    await page.route('**/kesto/**', async (route) => {
      if (route.request().method() !== 'GET') await gate;
      await route.continue();
    });
    try {
      await page.click('#editor-save');
      await page.waitForFunction(() => document.getElementById('editor-save').disabled);
      await page.mouse.click(5, 5);
      await page.keyboard.press('Escape');
      assert.equal(await isOpen('discard-dialog'), false);
      assert.equal(await isOpen('editor-dialog'), true);
      release();
      assert.equal(await toastText('Eintrag erstellt.'), 'Eintrag erstellt.');
      assert.equal(await isOpen('editor-dialog'), false);
    } finally {
      release();
      await page.unroute('**/kesto/**');
    }
    const created = (await api('/kesto')).entries.find((entry) => entry.title === 'Zugangskarte');
    assert.equal(created && created.text, 'Pforte Nord, Karte 17');
  });

  it('opens each editor at the top with its first field focused, shows save errors at their field, keeps its size on an icon pick', async () => {
    await page.setViewportSize({ width: 1200, height: 560 });
    const bodyOf = (dialog) => `#${dialog} .form-body`;
    const state = (dialog) => page.$eval(bodyOf(dialog), (body) => ({
      scrollTop: body.scrollTop,
      focused: document.activeElement && document.activeElement.name,
    }));
    try {
      for (const [button, dialog, field] of [['#new-entry', 'editor-dialog', 'title'], ['#add-folder', 'folder-dialog', 'name']]) {
        for (let opening = 1; opening <= 2; opening += 1) {
          await page.click(button);
          await page.waitForSelector(`#${dialog}[open]`);
          assert.deepEqual(await state(dialog), { scrollTop: 0, focused: field }, `${dialog}, opening ${opening}`);
          // Typing goes straight into the field.
          await page.keyboard.type('Ab');
          assert.equal(await page.inputValue(`#${dialog} [name="${field}"]`), 'Ab');
          await page.fill(`#${dialog} [name="${field}"]`, '');
          const scrolled = await page.$eval(bodyOf(dialog), (body) => {
            body.scrollTop = body.scrollHeight;
            return body.scrollTop;
          });
          if (dialog === 'editor-dialog') assert.ok(scrolled > 0, 'the editor scrolls in a 560 px high window');
          await page.keyboard.press('Escape');
          assert.equal(await isOpen(dialog), false);
        }
      }

      // A save error at the bottom of a form scrolled to its top comes into view, and its field
      // is marked and focused.
      await page.click('#new-entry');
      await page.fill('#editor-form [name="title"]', 'Türcode');
      await page.$eval(bodyOf('editor-dialog'), (body) => { body.scrollTop = 0; });
      await page.click('#editor-save');
      assert.equal(await text('#editor-error'), 'Bitte ein Passwort eingeben.');
      const shown = await page.evaluate(() => {
        const body = document.querySelector('#editor-dialog .form-body').getBoundingClientRect();
        const error = document.getElementById('editor-error').getBoundingClientRect();
        const field = document.getElementById('entry-password');
        return {
          errorInView: error.height > 0 && error.top >= body.top - 1 && error.bottom <= body.bottom + 1
            || `${error.top}-${error.bottom} in ${body.top}-${body.bottom}`,
          focused: document.activeElement === field,
          invalid: field.getAttribute('aria-invalid'),
        };
      });
      assert.deepEqual(shown, { errorInView: true, focused: true, invalid: 'true' });
      await page.keyboard.type('x');
      assert.equal(await page.getAttribute('#entry-password', 'aria-invalid'), null, 'typing clears the mark');

      // Picking an icon closes the choices but not the room under the pointer.
      await page.click('#entry-appearance summary');
      await page.waitForSelector('#entry-appearance .icon-choices', { state: 'visible' });
      const height = () => page.$eval('#editor-dialog', (el) => Math.round(el.getBoundingClientRect().height));
      const before = await height();
      const tile = page.locator('#entry-appearance [data-icon-choice]').nth(3);
      const spot = await tile.boundingBox();
      await tile.click();
      assert.equal(await page.$eval('#entry-appearance details', (el) => el.open), false);
      assert.equal(await height(), before);
      await page.mouse.click(spot.x + spot.width / 2, spot.y + spot.height / 2);
      assert.equal(await isOpen('discard-dialog'), false, 'a click where the tile was stays in the editor');
      assert.equal(await isOpen('editor-dialog'), true);
      await page.keyboard.press('Escape');
      await page.waitForSelector('#discard-dialog[open]');
      await page.click('#discard-changes');
      assert.equal(await isOpen('editor-dialog'), false);
    } finally {
      await page.setViewportSize({ width: 1200, height: 820 });
    }
  });

  it('refuses a sibling name in another case, and deleting a folder moves its contents one level up', async () => {
    await page.click('#add-folder');
    await page.waitForSelector('#folder-dialog[open]');
    assert.equal(await text('#folder-save'), 'Ordner erstellen');
    await page.fill('#folder-form [name="name"]', 'ARBEIT');
    await page.click('#folder-save');
    assert.equal(await text('#folder-error'), 'In diesem Ordner gibt es bereits einen Ordner mit diesem Namen.');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#discard-dialog[open]');
    await page.click('#discard-changes');

    await page.click('[data-edit-folder="finanzen"]', { force: true });
    await page.waitForSelector('#folder-dialog[open]');
    assert.equal(await text('#folder-title'), 'Ordner bearbeiten');
    // The folder cannot move below itself.
    const parents = await page.$$eval('#folder-parent option', (els) => els.map((el) => el.value));
    assert.ok(parents.includes('privat') && !parents.includes('finanzen') && !parents.includes('versicherungen'));
    await page.fill('#folder-form [name="name"]', 'Finanzen alt');
    await page.click('#delete-folder');
    await page.waitForSelector('#folder-delete-dialog[open]');
    assert.equal(await text('#folder-delete-message'),
      '„Finanzen“ löschen? Alle direkt enthaltenen Unterordner und Einträge rutschen eine Ebene nach oben '
      + '(in den Ordner „Privat“). Ihre Inhalte bleiben erhalten. Ungespeicherte Änderungen an diesem Ordner werden verworfen.');
    await page.click('#confirm-folder-delete');
    assert.equal(await toastText('Ordner gelöscht. Inhalte wurden eine Ebene nach oben verschoben.'), 'Ordner gelöscht. Inhalte wurden eine Ebene nach oben verschoben.');
    assert.equal(await isOpen('folder-delete-dialog'), false);
    assert.equal(await isOpen('folder-dialog'), false);

    const list = await api('/kesto');
    assert.equal(list.folders.some((folder) => folder.id === 'finanzen'), false);
    assert.equal(list.folders.find((folder) => folder.id === 'versicherungen').parentId, 'privat');
    assert.equal(list.entries.find((entry) => entry.id === 'bank').folderId, 'privat');
    assert.equal(list.entries.find((entry) => entry.id === 'kreditkarte').folderId, 'privat');
  });
});
