'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadFunctions } = require('./support/function-loader');

const { keyTarget, swipeStep, dragOffset } = loadFunctions('preferences.js', ['keyTarget', 'swipeStep', 'dragOffset']);

test('navigation keys follow the orientation of the tab list and wrap around', () => {
  const cases = [
    // key, index, count, narrow, expected
    ['ArrowDown', 0, 4, false, 1],
    ['ArrowDown', 3, 4, false, 0],
    ['ArrowUp', 0, 4, false, 3],
    ['ArrowRight', 1, 4, false, -1],
    ['ArrowRight', 3, 4, true, 0],
    ['ArrowLeft', 0, 4, true, 3],
    ['ArrowDown', 1, 4, true, -1],
    ['Home', 2, 4, true, 0],
    ['End', 0, 4, false, 3],
    ['Enter', 0, 4, false, -1],
  ];
  for (const [key, index, count, narrow, expected] of cases) {
    assert.equal(keyTarget(key, index, count, narrow), expected, `${key} from ${index} (narrow ${narrow})`);
  }
});

test('a finished drag changes the page only when it went far enough or was a quick flick', () => {
  const cases = [
    // dx, viewport width, duration ms, expected step
    [-50, 400, 600, 0],
    [-70, 400, 600, 1],
    [70, 400, 600, -1],
    [-65, 400, 600, 0],
    [41, 200, 600, -1],
    [40, 200, 600, 0],
    [-26, 400, 200, 1],
    [-25, 400, 200, 0],
    [-30, 400, 250, 0],
  ];
  for (const [dx, width, ms, expected] of cases) {
    assert.equal(swipeStep(dx, width, ms), expected, `dx ${dx} on ${width}px in ${ms}ms`);
  }
});

test('dragging past either end moves the track at a fifth of the finger', () => {
  assert.equal(dragOffset(50, 0, 3), 10);
  assert.equal(dragOffset(-50, 0, 3), -50);
  assert.equal(dragOffset(-50, 2, 3), -10);
  assert.equal(dragOffset(50, 2, 3), 50);
  assert.equal(dragOffset(-50, 0, 1), -10);
});
