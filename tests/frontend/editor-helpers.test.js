'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadFunctions } = require('./support/function-loader');

const { normalizeWebsite } = loadFunctions('app.js', ['normalizeWebsite'], { URL });

test('websites are stored as http or https addresses, everything else is refused', () => {
  const cases = [
    // typed (already trimmed by the editor), stored form or null when refused
    ['example.com', 'https://example.com/'],
    ['Example.COM/Pfad?q=1#x', 'https://example.com/Pfad?q=1#x'],
    ['example.com:8443', 'https://example.com:8443/'],
    ['localhost:3000/app', 'https://localhost:3000/app'],
    ['127.0.0.1:8080', 'https://127.0.0.1:8080/'],
    ['//example.com/login', 'https://example.com/login'],
    ['http://example.com', 'http://example.com/'],
    ['HTTPS://example.com:443/', 'https://example.com/'],
    ['https://user@example.com', 'https://user@example.com/'],
    ['ftp://example.com', null],
    ['mailto:ich@example.com', null],
    ['javascript:alert(1)', null],
    ['data:text/html,hi', null],
    ['example.com:abc', null],
    ['https://', null],
    ['http://exa mple.com', null],
    ['example.com /x', null],
    ['example.com\t', null],
    ['https://[::1', null],
  ];
  for (const [typed, stored] of cases) {
    assert.equal(normalizeWebsite(typed), stored, JSON.stringify(typed));
  }
});
