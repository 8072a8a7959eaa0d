'use strict';
// The main page against the reference server over HTTPS: signed out at first, the sign-in
// hand-off through the browser sign-in site, the demo account's list with its groups and
// shares, the server's icon set under the page's content policy, and sign-out.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./support');

const text = (page, selector) => page.$eval(selector, (el) => el.textContent.trim());

describe('main page with the reference server', () => {
  let env;
  let page;
  before(async () => {
    env = await h.startEnvironment();
    page = env.page;
    await env.context.addInitScript(() => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
  });
  after(async () => env && env.stop());

  it('starts signed out and hands off to the browser sign-in from the prompt', async () => {
    await page.goto(env.docs.url('/index.html'));
    await page.waitForFunction(() => document.getElementById('login-prompt').open);
    assert.equal(await text(page, '#empty-state h3'), 'Bitte melde dich an.');
    await page.click('#login-prompt-continue');
    assert.equal(await page.$eval('#login-prompt', (el) => el.open), false);
    await h.signInThroughPage(env);
    await page.waitForFunction(() => document.getElementById('logout').hidden === false
      && !document.getElementById('new-entry').disabled);
    assert.equal(await text(page, '#account-name'), env.server.demoUser);
    assert.equal(await page.$eval('#login-prompt', (el) => el.open), false);
  });

  it('counts and lists what the server hands out, groups and shares included', async () => {
    const token = env.fake.session;
    const list = (await env.server.request('/kesto', { headers: { Authorization: `Bearer ${token}` } })).json;
    const own = list.entries.filter((e) => !e.sharedBy);
    const direct = list.entries.filter((e) => e.sharedBy && !e.groupId);
    const groups = list.folders.filter((f) => f.groupRoot);
    assert.ok(groups.length > 0, 'the demo data has groups');
    assert.equal(await text(page, '#all-count'), String(own.length));
    assert.equal(await text(page, '#favorite-count'), String(own.filter((e) => e.favorite).length));
    assert.equal(await text(page, '#shared-count'), String(direct.length + groups.length));
    assert.equal(await text(page, '#result-count'), String(own.length));

    await page.click('#main-nav [data-view="shared"]');
    assert.equal(await page.$$eval('#folder-cards .folder-card', (els) => els.length), groups.length);
    await page.click(`#folder-cards [data-folder="${groups[0].id}"]`);
    assert.equal(await page.$eval('#entries-heading', (el) => el.firstChild.nodeValue), 'Gruppeneinträge ');
    await page.check('#include-subfolders');
    const inGroup = list.entries.filter((e) => e.groupId === groups[0].groupId).length;
    assert.equal(await text(page, '#result-count'), String(inGroup));
    await page.uncheck('#include-subfolders');
    await page.click('#main-nav [data-view="all"]');
  });

  it('loads the icons the server publishes, within the content policy', async () => {
    const served = (await env.server.request('/icons')).json;
    await page.waitForFunction((first) => KESTO_ICON_FILES.includes(first) && document.querySelector('.icon-glyph'), served.files[0]);
    const urls = await page.$$eval('.icon-glyph', (els) => els.map((el) => el.style.getPropertyValue('--icon-url')));
    const remote = urls.filter((u) => u.includes(`${env.server.apiBase}/icons/media/`));
    assert.ok(remote.length > 0, 'some badges use the server icons');
    assert.ok(remote.every((u) => u.includes(`?v=${served.version}`)));
    // Wait until each mask has loaded (a blocked one never does, and reports a violation).
    const shown = await page.$$eval('.icon-glyph', (els) => els.filter((el) => el.getClientRects().length > 0)
      .map((el) => el.style.getPropertyValue('--icon-url')));
    const addresses = [...new Set(shown.filter((u) => u.includes('/icons/media/')).map((u) => u.match(/url\(["']?([^"')]+)/)[1]))];
    await page.waitForFunction((list) => list.every((u) => performance.getEntriesByName(u).length > 0)
      || window.__violations.length > 0, addresses);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
  });

  it('signs out to the signed-out page with the prompt open', async () => {
    await page.click('#logout');
    await page.waitForFunction(() => document.getElementById('login-prompt').open);
    assert.equal(await text(page, '#empty-state h3'), 'Bitte melde dich an.');
    assert.equal(await text(page, '#all-count'), '0');
    assert.equal(env.fake.session, null);
  });
});
