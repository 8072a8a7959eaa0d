'use strict';
// Start-up of the main page in Chromium: signed out, loaded and unreachable states, the sign-in
// prompt and when it may open, refreshes, sign-out and the toast.
const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const { openUi, API } = require('./ui-page');
const { list } = require('./ui-fixtures');
const { settingsSettled } = require('./support');

const text = (page, selector) => page.$eval(selector, (el) => el.textContent.trim());
const promptOpen = (page) => page.$eval('#login-prompt', (el) => el.open);
const visible = (page, selector) => page.isVisible(selector);

async function waitFor(check, timeoutMs = 60000) {
  const until = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > until) throw new Error('condition not reached');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Lets a test pretend the window sits in the tray: document.hidden follows window.__trayed.
const TRAY_SWITCH = () => {
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => Boolean(window.__trayed) });
};

describe('page states', () => {
  const open = [];
  after(async () => {
    for (const ui of open) await ui.stop();
  });
  async function start(options) {
    const ui = await openUi(options);
    open.push(ui);
    await ui.goto();
    return ui;
  }

  it('signed out: the sign-in page, the prompt and the deferral rules', async () => {
    const ui = await start({ api: { user: null } });
    const { page } = ui;
    assert.equal(await promptOpen(page), true);
    assert.equal(await text(page, '#login-prompt-title'), 'Bei Kesto anmelden');
    assert.equal(await text(page, '#login-prompt-continue'), 'Zur Anmeldung');
    assert.equal(await text(page, '#empty-state h3'), 'Bitte melde dich an.');
    assert.equal(await text(page, '#empty-message'), 'Über „Anmelden“ kannst du jederzeit zur Anmeldung wechseln.');
    assert.equal(await visible(page, '#auth-links'), true);
    assert.equal(await visible(page, '#empty-action'), false);
    assert.equal(await visible(page, '#logout'), false);
    assert.equal(await page.isDisabled('#new-entry'), true);
    assert.equal(await page.isDisabled('#add-folder'), true);
    assert.equal(await text(page, '#account-name'), 'Dein Konto');
    assert.equal(await text(page, '#account-status'), 'Mit Konto anmelden');
    assert.equal(await text(page, '#storage-note'), 'Zum Laden und Synchronisieren bitte anmelden.');
    assert.equal(await page.getAttribute('#login-link', 'href'), `${API}/auth/login`);
    assert.equal(await page.getAttribute('#register-link', 'href'), `${API}/auth/login?screen=register`);

    // "Später" defers at once: a 401 in the same moment, before the dialog's close event has
    // come, does not bring the prompt back, and neither does a later one (the listener runs
    // within the dispatch, so there is nothing to wait for) ...
    assert.equal(await page.evaluate(() => {
      document.querySelector('#login-prompt .dialog-footer [data-close]').click();
      window.dispatchEvent(new Event('kesto:auth-required'));
      return document.getElementById('login-prompt').open;
    }), false);
    await page.evaluate(() => window.dispatchEvent(new Event('kesto:auth-required')));
    assert.equal(await promptOpen(page), false);
    // ... but the user's own request does, for either screen.
    await page.click('#register-link');
    assert.equal(await promptOpen(page), true);
    assert.equal(await text(page, '#login-prompt-title'), 'Konto erstellen');
    assert.equal(await text(page, '#login-prompt-continue'), 'Zur Registrierung');
    await page.keyboard.press('Escape');
    assert.equal(await promptOpen(page), false);
    await page.click('#login-link');
    assert.equal(await text(page, '#login-prompt-title'), 'Bei Kesto anmelden');
    await page.click('#login-prompt [data-close].dialog-close');
    assert.equal(page.url().includes('/auth/login'), false);
    assert.deepEqual(ui.fake.openedUrls, []);
  });

  it('never prompts or starts a browser sign-in while the window is in the tray', async () => {
    const ui = await start({ api: { user: null }, initScript: TRAY_SWITCH });
    const { page } = ui;
    assert.equal(await promptOpen(page), true);
    await page.evaluate(() => { window.__trayed = true; });
    // The click's handler decides within the click: nothing is opened later.
    await page.click('#login-prompt-continue');
    assert.deepEqual(ui.fake.openedUrls, []);
    assert.equal(await promptOpen(page), true);
    await page.evaluate(() => document.getElementById('login-prompt').close());
    await page.evaluate(() => window.dispatchEvent(new Event('kesto:auth-required')));
    await page.click('#login-link');
    assert.equal(await promptOpen(page), false);
    await page.evaluate(() => { window.__trayed = false; });
    await page.click('#login-link');
    assert.equal(await promptOpen(page), true);
    assert.deepEqual(ui.fake.openedUrls, []);
  });

  it('a 401 while loading the list leads to the signed-out page', async () => {
    const { page } = await start({ api: { list, listStatus: 401 } });
    assert.equal(await text(page, '#empty-state h3'), 'Bitte melde dich an.');
    assert.equal(await promptOpen(page), true);
    assert.equal(await text(page, '#all-count'), '0');
  });

  it('unreachable: a German message, a retry button, and the list once the server answers', async () => {
    const ui = await start({ api: { list, offline: true } });
    const { page } = ui;
    assert.equal(await text(page, '#empty-state h3'), 'Dein Kesto ist gerade nicht erreichbar.');
    assert.match(await text(page, '#empty-message'), /^Der Kesto-Server ist nicht erreichbar\./);
    assert.equal(await text(page, '#empty-action'), 'Erneut versuchen');
    assert.equal(await visible(page, '#auth-links'), false);
    assert.equal(await page.isDisabled('#new-entry'), true);
    assert.equal(await text(page, '#storage-note'), 'Keine Verbindung zum Kesto-Server. Bitte neu laden.');
    assert.equal(await promptOpen(page), false);
    ui.api.offline = false;
    await page.click('#empty-action');
    await page.waitForFunction(() => document.getElementById('all-count').textContent === '7');
    assert.equal(await visible(page, '#empty-state'), false);
    assert.equal(await page.isDisabled('#new-entry'), false);
    assert.equal(await text(page, '#storage-note'), 'Vertrauliche Werte werden erst in der Detailansicht geladen.');
    assert.equal(await text(page, '#account-name'), 'anna');

    // A later reload that fails shows the state again, and its button still retries. (A network
    // failure would now be answered from the offline copy, so the server fails instead.)
    ui.api.listStatus = 500;
    await page.evaluate(() => window.dispatchEvent(new Event('kesto:refresh')));
    await page.waitForFunction(() => document.getElementById('empty-action').textContent === 'Erneut versuchen'
      && !document.getElementById('empty-state').hidden);
    assert.equal(await text(page, '#empty-message'), 'Serverfehler.');
    ui.api.listStatus = 0;
    const loads = ui.requests.filter((r) => r.path === '/kesto').length;
    await page.click('#empty-action');
    await page.waitForFunction(() => document.querySelectorAll('#entries .entry-card').length === 7);
    assert.ok(ui.requests.filter((r) => r.path === '/kesto').length > loads);
  });

  it('never stays blank when a script fails: a German error whose button loads the page again', async () => {
    const script = (body) => ({ status: 200, contentType: 'text/javascript', body });
    const cases = [
      ['store.js', { status: 404, body: '' }],
      ['store.js', script('throw new ReferenceError("kaputt");')],
      ['auth.js', { status: 404, body: '' }],
      ['app.js', script('(() => { throw new Error("kaputt"); })();')],
    ];
    for (const [file, answer] of cases) {
      const ui = await openUi({ api: { list } });
      open.push(ui);
      const { page } = ui;
      const broken = (route) => route.fulfill(answer);
      await page.route(`**/${file}`, broken);
      await ui.goto();
      const failure = page.locator('#entries .start-failure');
      await failure.waitFor({ state: 'visible' });
      assert.equal(await failure.locator('h3').textContent(), 'Kesto konnte nicht gestartet werden.', file);
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('starting')), false, file);
      const retry = failure.getByRole('button', { name: 'Neu laden' });
      assert.equal(await retry.evaluate((el) => el === document.activeElement), true, file);
      await page.unroute(`**/${file}`, broken);
      await retry.click();
      await page.waitForFunction(() => document.querySelectorAll('#entries .entry-card').length === 7);
      assert.equal(await page.locator('.start-failure').count(), 0, file);
      await ui.stop();
      open.splice(open.indexOf(ui), 1);
    }
  });

  it('a renewed session the credential store refuses: the list loads and a toast says so', async () => {
    const ui = await openUi({ api: { list, renewedToken: 'renewed-token' } });
    open.push(ui);
    ui.fake.handle('write_session', () => { throw new Error('Windows-Anmeldedaten konnten nicht gespeichert werden.'); });
    await ui.goto();
    const { page } = ui;
    await page.waitForFunction(() => document.getElementById('toast').matches(':popover-open'));
    assert.equal(await text(page, '#toast'),
      'Windows-Anmeldedaten konnten nicht gespeichert werden. Die erneuerte Anmeldung gilt nur bis zum Beenden der App.');
    assert.ok((await page.$$('#entries [data-open]')).length > 0, 'the list is shown');
    assert.equal(await visible(page, '#logout'), true);
  });

  it('takes the avatar initial as the first character, also when it is an emoji', async () => {
    const cases = [['😀 Freude', '😀'], ['👩‍💻dev', '👩‍💻'], ['ölig', 'Ö'], ['anna', 'A'],
      ['e\u0301mile', 'E\u0301'], ['x', 'X']];
    for (const [username, initial] of cases) {
      const { page } = await start({ api: { list, user: { id: 3, username } } });
      assert.equal(await text(page, '#account .avatar'), initial, username);
    }
  });

  it('says in German when sign-in or sign-out cannot reach the server', async () => {
    const signedOut = await start({ api: { user: null } });
    signedOut.api.offline = true;
    await signedOut.page.click('#login-prompt-continue');
    await signedOut.page.waitForFunction(() => document.getElementById('toast').matches(':popover-open'));
    assert.equal(await text(signedOut.page, '#toast'),
      'Der Kesto-Server ist nicht erreichbar. Bitte prüfe deine Internetverbindung.');

    // Sign-out without the server: the session is gone here, so is the data; the toast says why
    // the server was not told.
    const signedIn = await start({ api: { list } });
    signedIn.api.offline = true;
    await signedIn.page.click('#logout');
    await signedIn.page.waitForFunction(() => document.getElementById('toast').matches(':popover-open'));
    assert.equal(await text(signedIn.page, '#toast'),
      'Der Kesto-Server ist nicht erreichbar. Bitte prüfe deine Internetverbindung.');
    assert.equal(await text(signedIn.page, '#empty-state h3'), 'Bitte melde dich an.');
    assert.equal(await text(signedIn.page, '#all-count'), '0');
  });

  it('answers a second sign-in request while the browser sign-in is still open', async () => {
    const ui = await start({ api: { user: null } });
    const { page } = ui;
    await page.route(`${API}/auth/native/config`, (route) => route.fulfill({
      status: 200,
      headers: { 'access-control-allow-origin': ui.docs.origin, 'content-type': 'application/json' },
      body: JSON.stringify({ authorizeUrl: 'https://localhost:8444/authorize', redirectUri: 'kesto://auth/callback', clientId: 'desktop' }),
    }));
    await page.click('#login-prompt-continue');
    await ui.fake.waitForOpenUrl();
    // The user closed the browser tab and asks again: from the empty state and the account button.
    for (const control of ['#login-link', '#register-link', '#account']) {
      await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
      await page.click(control);
      await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
      assert.equal(await text(page, '#toast'), 'Eine Anmeldung läuft bereits.', control);
      assert.equal(await promptOpen(page), false);
    }
    assert.equal(ui.fake.openedUrls.length, 1);
  });

  it('shows a user without any name as "Mein Konto"', async () => {
    const { page } = await start({ api: { list, user: { id: 5 } } });
    assert.equal(await text(page, '#account-name'), 'Mein Konto');
    assert.equal(await text(page, '#account .avatar'), 'K');
    assert.equal(await text(page, '#account-status'), 'Einstellungen öffnen');
    assert.equal(await visible(page, '#logout'), true);
  });

  it('refreshes only while no dialog is open; toasts sit inside the open dialog', async () => {
    const ui = await start({ api: { list, settings: { requirePasswordForSecrets: true } } });
    const { page } = ui;
    const loads = () => ui.requests.filter((r) => r.path === '/kesto').length;
    const before = loads();
    await page.click('#account');
    await page.waitForFunction(() => !document.getElementById('lock-secrets').disabled);
    await page.click('#settings-tab-security');
    await settingsSettled(page);
    await page.evaluate(() => window.dispatchEvent(new Event('kesto:refresh')));
    await page.waitForTimeout(200);
    assert.equal(loads(), before);

    await page.click('#lock-secrets');
    await page.waitForFunction(() => document.getElementById('toast').matches(':popover-open'));
    const placed = await page.evaluate(() => {
      const toast = document.getElementById('toast');
      const dialog = document.getElementById('settings-dialog');
      const t = toast.getBoundingClientRect();
      const d = dialog.getBoundingClientRect();
      return {
        text: toast.textContent,
        inDialog: toast.parentElement === dialog,
        centre: Math.round(t.left + t.width / 2 - (d.left + d.width / 2)),
        onTop: document.elementFromPoint(t.left + t.width / 2, t.top + t.height / 2) === toast,
      };
    });
    assert.deepEqual(placed, { text: 'Vertrauliche Werte gesperrt.', inDialog: true, centre: 0, onTop: true });

    await page.click('#settings-dialog .settings-bottom [data-close]');
    assert.equal(await page.evaluate(() => document.getElementById('toast').hidden), true);
    assert.equal(await page.evaluate(() => document.body.lastElementChild.id), 'toast');
    await page.evaluate(() => window.dispatchEvent(new Event('kesto:refresh')));
    await waitFor(() => loads() === before + 1);
  });

  it('a shown window draws its first frame before the refresh it asks for', async () => {
    const ui = await start({ api: { list } });
    const { page } = ui;
    const loads = () => ui.requests.filter((r) => r.path === '/kesto').length;
    const before = loads();
    // The window gains the focus when it is shown: the reload waits for the next frame.
    const atOnce = await page.evaluate(() => {
      let asked = false;
      const note = () => { asked = true; };
      window.addEventListener('kesto:refresh', note);
      window.dispatchEvent(new Event('focus'));
      window.removeEventListener('kesto:refresh', note);
      return asked;
    });
    assert.equal(atOnce, false, 'the reload started before the frame');
    await waitFor(() => loads() === before + 1);
  });

  it('adds the pending-change note to saving toasts while changes wait offline', async () => {
    const ui = await start({ api: { list: { ...list, syncSupported: true } } });
    const { page } = ui;
    ui.api.offline = true;
    await page.click('#new-entry');
    await page.click('#editor-dialog .custom-select .select-trigger');
    await page.click('#editor-dialog .select-option:has-text("Freitext")');
    await page.fill('#editor-form input[name="title"]', 'Offline-Notiz');
    await page.fill('#editor-form textarea[name="text"]', 'unterwegs geschrieben');
    await page.click('#editor-save');
    await page.waitForFunction(() => document.getElementById('toast').matches(':popover-open'));
    assert.equal(await text(page, '#toast'), 'Eintrag erstellt. Lokal gespeichert · Übertragung ausstehend.');
    assert.equal(await page.evaluate(() => document.getElementById('toast').parentElement === document.body), true);
    // Messages without one of the saving words stay as they are.
    await page.click('#entries [data-open="e-git"]');
    await page.waitForSelector('#detail-dialog [data-copy="0"]');
    await page.click('#detail-dialog [data-copy="0"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'In die Zwischenablage kopiert.');
    assert.equal(await page.evaluate(() => document.getElementById('toast').parentElement.id), 'detail-dialog');
  });

  it('a stored sign-in that cannot be used: signed out with the reason; a failed read is retried on request', async () => {
    // Asked without a token, the server answers as to anyone signed out.
    const unusable = await openUi({ api: { user: null } });
    open.push(unusable);
    unusable.fake.session = 'abc\ndef';
    await unusable.goto();
    const { page } = unusable;
    await page.waitForFunction(() => document.getElementById('login-prompt').open);
    assert.equal(await text(page, '#login-prompt-message'), 'Gespeicherte Anmeldung ist ungültig. Zum Laden und '
      + 'Synchronisieren deiner Daten ist eine Anmeldung erforderlich. Dafür wird dein Browser geöffnet. Möchtest du fortfahren?');
    assert.equal(await text(page, '#empty-message'), 'Gespeicherte Anmeldung ist ungültig. Über „Anmelden“ kannst du dich erneut anmelden.');
    assert.equal(unusable.requests.some((r) => r.headers.authorization), false);

    const locked = await openUi({ api: { list } });
    open.push(locked);
    let refuse = true;
    locked.fake.handle('read_session', () => {
      if (refuse) throw new Error('Windows-Anmeldedaten konnten nicht gelesen werden.');
      return 'test-session-token';
    });
    await locked.goto();
    assert.equal(await text(locked.page, '#empty-state h3'), 'Dein Kesto ist gerade nicht erreichbar.');
    assert.equal(await text(locked.page, '#empty-message'), 'Windows-Anmeldedaten konnten nicht gelesen werden.');
    refuse = false;
    await locked.page.click('#empty-action');
    await locked.page.waitForSelector('[data-open="e-git"]');
    assert.equal(locked.fake.commandsCalled('read_session').length, 2);
  });

  it('asks before a sign-out would lose offline changes, naming how many', async () => {
    const ui = await start({ api: { list: { ...list, syncSupported: true } } });
    const { page } = ui;
    ui.api.offline = true;
    for (const title of ['Offline eins', 'Offline zwei']) {
      await page.click('#new-entry');
      await page.click('#editor-dialog .custom-select .select-trigger');
      await page.click('#editor-dialog .select-option:has-text("Freitext")');
      await page.fill('#editor-form input[name="title"]', title);
      await page.fill('#editor-form textarea[name="text"]', 'unterwegs geschrieben');
      await page.click('#editor-save');
      await page.waitForFunction(() => !document.getElementById('editor-dialog').open);
    }
    const pending = () => page.evaluate(() => KestoStore.offlineStatus().pending);
    const offlineKeys = () => page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('kesto:offline:')).length);
    assert.equal(await pending(), 2);

    // Staying signed in keeps everything.
    await page.click('#logout');
    await page.waitForSelector('#logout-dialog[open]');
    assert.equal(await text(page, '#logout-title'), 'Abmelden und Änderungen verwerfen?');
    assert.equal(await text(page, '#logout-message'),
      '2 Offline-Änderungen wurden noch nicht übertragen. Sie gehen beim Abmelden verloren.');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Angemeldet bleiben');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('logout-dialog').open);
    assert.equal(await pending(), 2);
    assert.equal(await visible(page, '#logout'), true);
    assert.equal(ui.fake.session, 'test-session-token');
    assert.equal(ui.requests.some((r) => r.path === '/logout'), false);

    // Confirmed: signed out, the copy and its queue gone.
    await page.click('#logout');
    await page.click('#confirm-logout');
    await page.waitForFunction(() => document.getElementById('login-prompt').open);
    assert.equal(await text(page, '#empty-state h3'), 'Bitte melde dich an.');
    assert.equal(await offlineKeys(), 0);
    assert.equal(ui.fake.session, null);
  });

  it('signs out to the signed-out page with an explicit prompt, even after "Später"', async () => {
    const ui = await start({ api: { list } });
    const { page } = ui;
    await page.evaluate(() => window.dispatchEvent(new Event('kesto:auth-required')));
    await page.click('#login-prompt .dialog-footer [data-close]');
    await page.click('#logout');
    await page.waitForFunction(() => document.getElementById('login-prompt').open);
    assert.ok(ui.requests.some((r) => r.path === '/logout' && r.method === 'POST'));
    assert.equal(await text(page, '#empty-state h3'), 'Bitte melde dich an.');
    assert.equal(await page.$$eval('#entries > *, #folder-tree > *, #folder-cards > *', (els) => els.length), 0);
    assert.equal(await text(page, '#all-count'), '0');
    assert.equal(await page.isDisabled('#logout'), false);
    assert.equal(await visible(page, '#logout'), false);
  });
});
