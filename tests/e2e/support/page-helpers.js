'use strict';
// Readers that the page tests against the reference server share. They are made when a describe
// block starts, before its page exists, so `current()` answers { page, server, token } at call time.
const assert = require('node:assert/strict');

function pageHelpers(current) {
  const text = (selector) => current().page.$eval(selector, (el) => el.textContent.trim());
  const isOpen = (id) => current().page.$eval(`#${id}`, (el) => el.open);
  // The toast's text once it reads `expected` (an earlier toast may still be showing), or
  // whatever it reads after a while, so that a wrong text shows in the assertion.
  const toastText = (expected) => {
    const { page } = current();
    return page.waitForFunction((want) => {
      const el = document.getElementById('toast');
      return !el.hidden && el.textContent === want;
    }, expected, { timeout: 60000 }).then(() => expected, () => page.$eval('#toast', (el) => (el.hidden ? '' : el.textContent)));
  };
  const api = async (path) => {
    const { server, token } = current();
    const res = await server.request(path, { headers: { Authorization: `Bearer ${token}` } });
    assert.equal(res.status, 200, `${path}: ${res.text}`);
    return res.json;
  };
  return { text, isOpen, toastText, api };
}

// Waits until the settings dialog's pages and its viewport stand still. A page that slides in
// after its tab was chosen carries its controls along: a click may press on one spot and release
// on another, and then no click reaches the control. (While a slide has not started on the
// compositor its position holds, so a click's own check for a still target can pass too early.)
function settingsSettled(page) {
  return page.waitForFunction(() => document.getElementById('settings-pages').getAnimations().length === 0
    && document.querySelector('#settings-dialog .settings-viewport').getAnimations().length === 0);
}

module.exports = { pageHelpers, settingsSettled };
