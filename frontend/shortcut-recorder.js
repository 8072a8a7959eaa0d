'use strict';

// Turns keyboard events into the text form of a global shortcut ("Control+KeyF+KeyV") and
// remembers, during one recording, the largest combination that was held down at once.
const KestoShortcut = (() => {
  const MODIFIER_CODE = /^(Control|Alt|Shift|Meta)(Left|Right)?$/;
  const NAMED_CODES = new Set([
    'Enter', 'Space', 'Escape', 'Tab', 'Backspace', 'Delete', 'Insert', 'Home', 'End', 'PageUp',
    'PageDown', 'CapsLock', 'NumLock', 'ScrollLock', 'Pause', 'PrintScreen', 'ContextMenu',
  ]);
  const LABELS = new Map([
    ['Control', 'Strg'], ['Ctrl', 'Strg'],
    ['Super', 'Win'], ['Meta', 'Win'],
    ['Space', 'Leertaste'],
    ['Escape', 'Esc'],
    ['Backspace', 'Rücktaste'],
    ['Delete', 'Entf'],
    ['ArrowUp', '↑'], ['ArrowDown', '↓'], ['ArrowLeft', '←'], ['ArrowRight', '→'],
  ]);
  const TOO_MANY_KEYS = 'Höchstens zwei weitere Tasten gleichzeitig.';

  function isModifier(token) {
    return MODIFIER_CODE.test(token) || token === 'Super' || token === 'Ctrl' || token === 'Win';
  }

  function normalize(event, distinguishSides = false) {
    const code = String((event && event.code) || '');
    const modifier = MODIFIER_CODE.exec(code);
    if (modifier) {
      if (distinguishSides) return code;
      return modifier[1] === 'Meta' ? 'Super' : modifier[1];
    }
    if (code.startsWith('Numpad') || /^F\d+$/.test(code) || code.startsWith('Arrow')) return code;
    // Letters and digits follow the key's label in the current layout, not its position: the
    // key marked Z on a German keyboard records KeyZ.
    const keyCode = Number(event && event.keyCode) || 0;
    const virtualKey = keyCode !== 0 ? keyCode : Number(event && event.which) || 0;
    if (virtualKey >= 65 && virtualKey <= 90) return `Key${String.fromCharCode(virtualKey)}`;
    if (virtualKey >= 48 && virtualKey <= 57) return `Digit${String.fromCharCode(virtualKey)}`;
    if (NAMED_CODES.has(code)) return code;
    if (virtualKey >= 1 && virtualKey <= 255) return `VK${virtualKey.toString(16).toUpperCase()}`;
    return code;
  }

  function byText(a, b) {
    return a < b ? -1 : a > b ? 1 : 0;
  }

  function create(distinguishSides = false) {
    const held = new Map(); // physical key (event code) → token
    let best = [];
    let invalid = false;

    function down(event) {
      const code = String((event && event.code) || '');
      if ((event && event.repeat) || held.has(code)) return { chord: best.slice(), error: null };
      held.set(code, normalize(event, distinguishSides));
      const tokens = [...new Set(held.values())];
      const modifiers = tokens.filter(isModifier);
      const ordinary = tokens.filter((token) => !isModifier(token));
      if (ordinary.length > 2) {
        invalid = true;
        return { chord: best.slice(), error: TOO_MANY_KEYS };
      }
      // The chord only grows: letting go of keys one by one never shrinks what was recorded.
      if (ordinary.length >= 1 && tokens.length >= best.length) {
        best = [...modifiers.sort(byText), ...ordinary.sort(byText)];
      }
      return { chord: best.slice(), error: null };
    }

    function up(event) {
      held.delete(String((event && event.code) || ''));
      return { chord: best.slice(), complete: best.length > 0, invalid };
    }

    function value() {
      return best.join('+');
    }

    return Object.freeze({ down, up, value });
  }

  function label(token) {
    const text = String(token);
    if (LABELS.has(text)) return LABELS.get(text);
    return text
      .replace(/^Key([A-Z])$/, '$1')
      .replace(/^Digit([0-9])$/, '$1')
      .replace(/^Numpad/, 'Num ')
      .replace(/^Control/, 'Strg ')
      .replace(/Left$/, ' links')
      .replace(/Right$/, ' rechts')
      .replace(/\s+/g, ' ')
      .trim();
  }

  return Object.freeze({ normalize, create, label });
})();
