// Icons and colours of entries and folders: the badge, the picker of the editors, a readable
// foreground for any background, and the server's optional icon set.
const KestoAppearance = (() => {
  'use strict';

  const DEFAULT_ICONS = new Map([
    ['folder', 'folder.svg'],
    ['password', 'key.svg'],
    ['kv', 'key-value.svg'],
    ['text', 'freitext.svg'],
  ]);

  const NAMED_COLOURS = new Map([
    ['neutral', '#303034'],
    ['orange', '#392b23'],
    ['purple', '#2e263b'],
    ['green', '#20372b'],
    ['blue', '#242e40'],
    ['pink', '#3b2731'],
    ['teal', '#203535'],
  ]);

  const PRESETS = ['#303034', '#ed6268', '#e8b47a', '#8dc9a0', '#89b7ee', '#bb9ade', '#e6aac5', '#ffffff', '#111113'];

  const HEX_MESSAGE = 'Bitte einen gültigen Hexcode eingeben, z. B. #ED6268 oder #F80.';
  const ICON_PATH = /^(?:[A-Za-z0-9_-]+\/)*[A-Za-z0-9_-]+\.svg$/i;
  const VERSION = /^[0-9a-f]{64}$/;
  const FETCH_TIMEOUT_MS = 5000;

  // Set after the server's icon list has been accepted.
  let remote = null; // { base, version }

  let listSource = null;
  let listSet = new Set();

  function files() {
    const list = Array.isArray(window.KESTO_ICON_FILES) ? window.KESTO_ICON_FILES : [];
    if (list !== listSource) {
      listSource = list;
      listSet = new Set(list);
    }
    return list;
  }

  function inList(file) {
    files();
    return typeof file === 'string' && listSet.has(file);
  }

  function color(value, fallback = '#303034') {
    return typeof value === 'string' && /^#[0-9a-f]{6}$/i.test(value) ? value.toLowerCase() : fallback;
  }

  function defaultIcon(kind) {
    return DEFAULT_ICONS.get(kind) || 'folder.svg';
  }

  function background(record, kind) {
    const own = color(record.iconBackground, null);
    if (own) return own;
    if (typeof record.color === 'string' && NAMED_COLOURS.has(record.color)) return NAMED_COLOURS.get(record.color);
    return kind === 'folder' ? '#392b2f' : '#303034';
  }

  function linear(channel) {
    const c = channel / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  }

  // The colour with the higher WCAG contrast against the background; ties go to black.
  function foreground(backgroundColour) {
    const hex = color(backgroundColour, '#303034');
    const r = linear(parseInt(hex.slice(1, 3), 16));
    const g = linear(parseInt(hex.slice(3, 5), 16));
    const b = linear(parseInt(hex.slice(5, 7), 16));
    const l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return (l + 0.05) / 0.05 >= 1.05 / (l + 0.05) ? '#000000' : '#ffffff';
  }

  function encodePath(file) {
    return file.split('/').map((part) => encodeURIComponent(part).replace(/'/g, '%27')).join('/');
  }

  function iconAddress(file) {
    if (remote && inList(file)) return `${remote.base}/media/${encodePath(file)}?v=${remote.version}`;
    return `./media/${encodePath(file)}`;
  }

  function escapeHtml(value) {
    return String(value).replace(/[&<>"']/g, (c) => ({
      '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
    })[c]);
  }

  function cssString(value) {
    return `"${String(value).replace(/["\\\n\r]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}"`;
  }

  function render(record = {}, kind = 'folder') {
    const item = record && typeof record === 'object' ? record : {};
    const file = inList(item.icon) ? item.icon : defaultIcon(kind);
    const back = background(item, kind);
    const front = foreground(back);
    const url = `url(${cssString(iconAddress(file))})`;
    return `<span class="service-icon custom-icon" aria-hidden="true"`
      + ` style="${escapeHtml(`--icon-background: ${back}; --icon-foreground: ${front}`)}">`
      + `<span class="icon-glyph" style="${escapeHtml(`--icon-url: ${url}`)}"></span></span>`;
  }

  function label(file) {
    return String(file).replace(/\.svg$/i, '').replace(/[-_]/g, ' ');
  }

  // ----- picker -----

  function make(tag, props = {}, children = []) {
    const element = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (key === 'className') element.className = value;
      else if (key === 'text') element.textContent = value;
      else element.setAttribute(key, value);
    }
    element.append(...children);
    return element;
  }

  function parts(container) {
    return {
      icon: container.querySelector('input[name="icon"]'),
      colour: container.querySelector('input[name="iconBackground"]'),
      hex: container.querySelector('input[name="iconHex"]'),
      preview: container.querySelector('.appearance-preview'),
      selection: container.querySelector('.icon-selection-label'),
      menu: container.querySelector('.icon-picker-menu'),
    };
  }

  function mount(container, kind = 'folder', record = {}) {
    if (!container) return;
    const item = record && typeof record === 'object' ? record : {};
    const chosen = inList(item.icon) ? item.icon : '';
    const back = background(item, kind);

    const iconField = make('input', { type: 'hidden', name: 'icon' });
    iconField.value = chosen;
    const colourField = make('input', { type: 'color', name: 'iconBackground', 'aria-label': 'Icon-Hintergrundfarbe' });
    colourField.value = back;
    const hexField = make('input', {
      type: 'text', className: 'icon-color-value', name: 'iconHex', 'aria-label': 'Icon-Farbe als Hexcode',
      placeholder: '#ED6268', maxlength: '7', required: '', autocomplete: 'off', autocapitalize: 'characters',
      spellcheck: 'false',
    });

    const swatches = PRESETS.map((preset) => {
      const swatch = make('button', {
        type: 'button', className: 'color-choice', 'data-color-choice': preset,
        'aria-label': `Hintergrund ${preset}`, 'aria-pressed': 'false',
      });
      swatch.style.setProperty('--swatch', preset);
      return swatch;
    });

    const tile = (file, text) => make('button', {
      type: 'button', className: 'icon-choice', 'data-icon-choice': file, 'aria-pressed': 'false', title: text,
    }, [make('span', { className: 'icon-choice-preview' }), make('span', { className: 'icon-choice-label', text })]);
    const tiles = [tile('', 'Standard'), ...files().map((file) => tile(file, label(file)))];

    const fieldset = make('fieldset', { className: 'appearance-fieldset' }, [
      make('legend', { text: 'Icon & Farbe' }),
      iconField,
      make('div', { className: 'appearance-row' }, [
        make('span', { className: 'appearance-preview' }),
        make('label', { className: 'appearance-colour' }, ['Hintergrundfarbe', colourField]),
        hexField,
      ]),
      make('div', { className: 'color-choices', role: 'group', 'aria-label': 'Hintergrundfarben' }, swatches),
      make('details', { className: 'icon-picker-menu' }, [
        make('summary', {}, ['Icon auswählen ', make('span', { className: 'icon-selection-label', text: 'Standard' })]),
        make('div', { className: 'icon-choices', role: 'group', 'aria-label': 'Icon auswählen' }, tiles),
      ]),
    ]);
    container.replaceChildren(fieldset);

    container.onclick = (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target) return;
      const choice = target.closest('[data-icon-choice]');
      const swatch = target.closest('[data-color-choice]');
      const p = parts(container);
      if (choice && container.contains(choice)) {
        p.icon.value = choice.dataset.iconChoice;
        keepDialogHeight(container);
        p.menu.open = false;
        p.menu.querySelector('summary').focus({ preventScroll: true });
        updatePicker(container, undefined, false);
      } else if (swatch && container.contains(swatch)) {
        p.colour.value = swatch.dataset.colorChoice;
        updatePicker(container, undefined, true);
      }
    };
    container.oninput = (event) => {
      const p = parts(container);
      if (event.target !== p.hex) {
        updatePicker(container, undefined, true);
        return;
      }
      const match = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(p.hex.value.trim());
      if (!match) {
        p.hex.setCustomValidity(HEX_MESSAGE);
        p.hex.setAttribute('aria-invalid', 'true');
        return;
      }
      p.hex.setCustomValidity('');
      p.hex.setAttribute('aria-invalid', 'false');
      const digits = match[1].length === 3 ? [...match[1]].map((d) => d + d).join('') : match[1];
      p.colour.value = `#${digits.toLowerCase()}`;
      updatePicker(container, undefined, false);
    };
    container.onchange = (event) => {
      const p = parts(container);
      if (event.target === p.hex && !p.hex.validationMessage) updatePicker(container, undefined, true);
    };

    updatePicker(container, kind, true);
  }

  // The choices close under the pointer once an icon is picked. A dialog that shrank with them
  // would move its edges (it is centred) and put the next click on the backdrop, so it keeps
  // its height until it closes.
  function keepDialogHeight(container) {
    const dialog = container.closest('dialog');
    if (!dialog || !dialog.open) return;
    dialog.style.minHeight = `${dialog.getBoundingClientRect().height}px`;
    dialog.addEventListener('close', () => dialog.style.removeProperty('min-height'), { once: true });
  }

  function updatePicker(container, kind, syncHex = true) {
    if (!container) return;
    const p = parts(container);
    if (!p.icon || !p.colour) return;
    const currentKind = kind === undefined ? (container.dataset.kind || 'folder') : kind;
    container.dataset.kind = currentKind;
    const chosen = p.icon.value;
    const back = color(p.colour.value, '#303034');

    p.selection.textContent = chosen && inList(chosen) ? label(chosen) : 'Standard';
    p.preview.innerHTML = render({ icon: chosen || null, iconBackground: back }, currentKind);
    if (syncHex) {
      p.hex.value = back.toUpperCase();
      p.hex.setCustomValidity('');
      p.hex.removeAttribute('aria-invalid');
    }
    for (const tile of container.querySelectorAll('.icon-choice')) {
      const file = tile.dataset.iconChoice;
      tile.setAttribute('aria-pressed', String(file === chosen));
      tile.querySelector('.icon-choice-preview').innerHTML = render({ icon: file || null, iconBackground: back }, currentKind);
    }
    for (const swatch of container.querySelectorAll('.color-choice')) {
      swatch.setAttribute('aria-pressed', String(swatch.dataset.colorChoice === back));
    }
  }

  // ----- the server's icon set -----

  function acceptable(body) {
    if (!body || typeof body !== 'object') return false;
    const list = body.files;
    if (!Array.isArray(list) || list.length === 0) return false;
    if (!list.every((file) => typeof file === 'string' && file.length <= 180 && ICON_PATH.test(file))) return false;
    return typeof body.version === 'string' && VERSION.test(body.version);
  }

  async function refreshIcons() {
    const base = `${String(KESTO_CONFIG.apiBase).replace(/\/+$/, '')}/icons`;
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), FETCH_TIMEOUT_MS);
    try {
      const response = await fetch(base, {
        method: 'GET', credentials: 'omit', cache: 'no-store', signal: controller.signal,
      });
      if (!response.ok) return false;
      const body = await response.json();
      if (!acceptable(body)) return false;
      window.KESTO_ICON_FILES = Object.freeze([...new Set(body.files)]);
      remote = { base, version: body.version };
      return true;
    } catch {
      // The packaged icons stay in use.
      return false;
    } finally {
      clearTimeout(timer);
    }
  }

  return Object.freeze({ render, mount, updatePicker, foreground, refreshIcons, color });
})();
