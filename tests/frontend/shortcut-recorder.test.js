'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = path.join(__dirname, '..', '..', 'frontend', 'shortcut-recorder.js');

function load() {
  const context = vm.createContext({});
  vm.runInContext(fs.readFileSync(SOURCE, 'utf8'), context, { filename: SOURCE });
  return vm.runInContext('KestoShortcut', context);
}

// Key events as a browser reports them: the physical `code` and the layout's virtual `keyCode`.
const KEYS = {
  ControlLeft: { code: 'ControlLeft', keyCode: 17 },
  ControlRight: { code: 'ControlRight', keyCode: 17 },
  ShiftLeft: { code: 'ShiftLeft', keyCode: 16 },
  AltLeft: { code: 'AltLeft', keyCode: 18 },
  MetaLeft: { code: 'MetaLeft', keyCode: 91 },
  F: { code: 'KeyF', keyCode: 70 },
  V: { code: 'KeyV', keyCode: 86 },
  X: { code: 'KeyX', keyCode: 88 },
  Escape: { code: 'Escape', keyCode: 27 },
};

test('normalize names keys by family, position or layout as fits each kind', () => {
  const KestoShortcut = load();
  const cases = [
    // event, distinguish sides, token
    [{ code: 'ControlLeft', keyCode: 17 }, false, 'Control'],
    [{ code: 'ControlLeft', keyCode: 17 }, true, 'ControlLeft'],
    [{ code: 'ShiftRight', keyCode: 16 }, false, 'Shift'],
    [{ code: 'MetaRight', keyCode: 92 }, false, 'Super'],
    [{ code: 'MetaRight', keyCode: 92 }, true, 'MetaRight'],
    [{ code: 'AltRight', keyCode: 18 }, true, 'AltRight'],
    [{ code: 'Numpad1', keyCode: 35 }, false, 'Numpad1'], // keypad keys by position, NumLock or not
    [{ code: 'NumpadEnter', keyCode: 13 }, false, 'NumpadEnter'],
    [{ code: 'F12', keyCode: 123 }, false, 'F12'],
    [{ code: 'ArrowLeft', keyCode: 37 }, false, 'ArrowLeft'],
    [{ code: 'KeyY', keyCode: 90 }, false, 'KeyZ'], // German layout: the key labelled Z
    [{ code: 'KeyA', keyCode: 0, which: 81 }, false, 'KeyQ'], // keyCode 0 falls back to which
    [{ code: 'Digit7', keyCode: 55 }, false, 'Digit7'],
    [{ code: 'Space', keyCode: 32 }, false, 'Space'],
    [{ code: 'Escape', keyCode: 27 }, false, 'Escape'],
    [{ code: 'PrintScreen', keyCode: 44 }, false, 'PrintScreen'],
    [{ code: 'Minus', keyCode: 189 }, false, 'VKBD'],
    [{ code: 'Slash', keyCode: 189 }, false, 'VKBD'], // German "-" sits on the US slash key
    [{ code: 'IntlBackslash', keyCode: 226 }, false, 'VKE2'],
    [{ code: 'Lang1', keyCode: 0 }, false, 'Lang1'],
  ];
  for (const [event, sides, token] of cases) {
    assert.equal(KestoShortcut.normalize(event, sides), token, JSON.stringify(event));
  }
});

test('label shows tokens with German key names', () => {
  const KestoShortcut = load();
  const cases = [
    ['Control', 'Strg'], ['Ctrl', 'Strg'], ['Super', 'Win'], ['Meta', 'Win'], ['Alt', 'Alt'],
    ['Space', 'Leertaste'], ['Escape', 'Esc'], ['Backspace', 'Rücktaste'], ['Delete', 'Entf'],
    ['ArrowUp', '↑'], ['ArrowDown', '↓'], ['ArrowLeft', '←'], ['ArrowRight', '→'],
    ['KeyF', 'F'], ['Digit4', '4'], ['Numpad1', 'Num 1'], ['NumpadEnter', 'Num Enter'],
    ['ControlLeft', 'Strg links'], ['ControlRight', 'Strg rechts'], ['ShiftRight', 'Shift rechts'],
    ['AltLeft', 'Alt links'], ['F5', 'F5'], ['VKBD', 'VKBD'], ['Keyboard', 'Keyboard'],
  ];
  for (const [token, text] of cases) assert.equal(KestoShortcut.label(token), text, token);
});

// Plays a sequence of ['down' | 'up', key] steps and returns every answer with the final value.
function play(recorder, steps) {
  const answers = steps.map(([kind, key, extra]) => recorder[kind]({ ...KEYS[key], ...extra }));
  return { answers, value: recorder.value(), last: answers[answers.length - 1] };
}

test('the recorder keeps the largest combination held at once', () => {
  const KestoShortcut = load();
  const cases = [
    {
      name: 'Control, F, V held, V released',
      steps: [['down', 'ControlLeft'], ['down', 'F'], ['down', 'V'], ['up', 'V']],
      value: 'Control+KeyF+KeyV', complete: true,
    },
    {
      name: 'releasing keys one by one never shrinks the chord',
      steps: [['down', 'ControlLeft'], ['down', 'F'], ['down', 'V'], ['up', 'F'], ['up', 'V'],
        ['up', 'ControlLeft']],
      value: 'Control+KeyF+KeyV', complete: true,
    },
    {
      name: 'a modifier alone records nothing',
      steps: [['down', 'ControlLeft'], ['up', 'ControlLeft']],
      value: '', complete: false,
    },
    {
      name: 'modifiers sorted by text before the ordinary keys, in any pressing order',
      steps: [['down', 'V'], ['down', 'ShiftLeft'], ['down', 'AltLeft'], ['down', 'ControlLeft'],
        ['up', 'V']],
      value: 'Alt+Control+Shift+KeyV', complete: true,
    },
    {
      name: 'both Control keys count once without sides',
      steps: [['down', 'ControlLeft'], ['down', 'ControlRight'], ['down', 'V'], ['up', 'V']],
      value: 'Control+KeyV', complete: true,
    },
    {
      name: 'auto-repeat and a second press of a held key change nothing',
      steps: [['down', 'ControlLeft'], ['down', 'V'], ['down', 'V', { repeat: true }],
        ['down', 'X', { repeat: true }], ['up', 'V']],
      value: 'Control+KeyV', complete: true,
    },
    {
      name: 'a smaller later chord does not replace a larger one',
      steps: [['down', 'ControlLeft'], ['down', 'F'], ['down', 'V'], ['up', 'F'], ['up', 'V'],
        ['down', 'X']],
      value: 'Control+KeyF+KeyV', complete: false,
    },
    {
      name: 'Control with Escape is an ordinary combination',
      steps: [['down', 'ControlLeft'], ['down', 'Escape'], ['up', 'Escape']],
      value: 'Control+Escape', complete: true,
    },
  ];
  for (const c of cases) {
    const { value, last } = play(KestoShortcut.create(), c.steps);
    assert.equal(value, c.value, c.name);
    if (c.steps[c.steps.length - 1][0] === 'up') {
      assert.equal(last.complete, c.complete, c.name);
      assert.equal(last.invalid, false, c.name);
      assert.deepEqual([...last.chord], value ? value.split('+') : [], c.name);
    }
  }
});

test('distinguishing sides records the side of each modifier', () => {
  const KestoShortcut = load();
  const { value } = play(KestoShortcut.create(true),
    [['down', 'ControlLeft'], ['down', 'MetaLeft'], ['down', 'V'], ['up', 'V']]);
  assert.equal(value, 'ControlLeft+MetaLeft+KeyV');
  assert.equal(play(KestoShortcut.create(false), [['down', 'MetaLeft'], ['down', 'V']]).value,
    'Super+KeyV');
});

test('three ordinary keys at once make the recording invalid', () => {
  const KestoShortcut = load();
  const recorder = KestoShortcut.create();
  const { answers, value } = play(recorder,
    [['down', 'ControlLeft'], ['down', 'F'], ['down', 'V'], ['down', 'X']]);
  assert.equal(answers[2].error, null);
  assert.equal(answers[3].error, 'Höchstens zwei weitere Tasten gleichzeitig.');
  assert.deepEqual([...answers[3].chord], ['Control', 'KeyF', 'KeyV']);
  assert.equal(value, 'Control+KeyF+KeyV');
  const released = recorder.up(KEYS.X);
  assert.equal(released.invalid, true);
  // Invalid stays set for the rest of this recording; a new one starts clean.
  assert.equal(recorder.up(KEYS.V).invalid, true);
  assert.equal(KestoShortcut.create().up(KEYS.V).invalid, false);
});

test('the module is one frozen global, and recorders are frozen', () => {
  const KestoShortcut = load();
  assert.ok(Object.isFrozen(KestoShortcut));
  assert.ok(Object.isFrozen(KestoShortcut.create()));
  assert.deepEqual(Object.keys(KestoShortcut).sort(), ['create', 'label', 'normalize']);
});
