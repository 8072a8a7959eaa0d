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
    }, expected, { timeout: 10000 }).then(() => expected, () => page.$eval('#toast', (el) => (el.hidden ? '' : el.textContent)));
  };
  const api = async (path) => {
    const { server, token } = current();
    const res = await server.request(path, { headers: { Authorization: `Bearer ${token}` } });
    assert.equal(res.status, 200, `${path}: ${res.text}`);
    return res.json;
  };
  return { text, isOpen, toastText, api };
}

module.exports = { pageHelpers };
