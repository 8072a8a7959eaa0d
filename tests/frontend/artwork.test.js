'use strict';
// The packaged artwork: every icon the pages name is there, and each one is a plain shape that
// works as a CSS mask inside the content policy — nothing that runs, loads or needs a font.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const FRONTEND = path.join(__dirname, '..', '..', 'frontend');
const MEDIA = ['ace', 'book', 'briefcase', 'calendar', 'cam', 'chart-histogram', 'chat', 'edit', 'envelope',
  'folder', 'freitext', 'github', 'globe', 'heart', 'home', 'image', 'key-value', 'key', 'lock-closed',
  'lock-open', 'logo', 'marker', 'plane', 'settings', 'shared', 'star', 'user', 'video', 'wifi']
  .map((name) => `${name}.svg`);
const ASSETS = ['logo-red.svg', 'star-filled.svg'];

test('the media and assets folders hold exactly the packaged icons', () => {
  assert.deepEqual(fs.readdirSync(path.join(FRONTEND, 'media')).sort(), [...MEDIA].sort());
  assert.deepEqual(fs.readdirSync(path.join(FRONTEND, 'assets')).sort(), ASSETS);
});

test('every icon is a self-contained 24 x 24 shape', () => {
  const files = [...MEDIA.map((f) => `media/${f}`), ...ASSETS.map((f) => `assets/${f}`)];
  for (const file of files) {
    const svg = fs.readFileSync(path.join(FRONTEND, file), 'utf8');
    assert.match(svg, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg"[^>]* viewBox="0 0 24 24"/, file);
    assert.match(svg, /<\/svg>\s*$/, file);
    assert.match(svg, /<(path|circle|rect|ellipse)\b/, `${file} draws something`);
    for (const forbidden of [/<script/i, /<foreignObject/i, /<image/i, /<text/i, /<style/i, /\son\w+=/i, /href=/i,
      /url\(/i]) {
      assert.doesNotMatch(svg, forbidden, `${file}: ${forbidden}`);
    }
  }
});

test('the page icon is the product mark in the product red', () => {
  assert.match(fs.readFileSync(path.join(FRONTEND, 'assets', 'logo-red.svg'), 'utf8'), /stroke="#ed6268"/);
});
