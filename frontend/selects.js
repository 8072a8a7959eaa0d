'use strict';

// Styled selects: every select of the document gets a trigger button and a pop-up list that
// matches the dark theme and works with the keyboard. The native select stays in place, hidden,
// and remains the source of the form value and of the change events. The module also keeps the
// document's keyboard-navigation mode, which decides whether focus rings are drawn.
const KestoSelects = (() => {
  const EDGE = 12;
  const GAP = 6;
  const MARGIN = 14;
  const MIN_WIDTH = 180;
  const OPEN_UP_BELOW = 180; // space below under which a menu may open upwards
  const MIN_HEIGHT = 80;
  const MAX_HEIGHT = 280;
  const TYPE_AHEAD_MS = 600;
  const NAVIGATION_KEYS = new Set(['ArrowDown', 'ArrowUp', 'Home', 'End', 'Enter', ' ']);
  const FOCUS_KEYS = new Set(['Tab', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End',
    'Enter', ' ']);

  const controls = [];
  let active = null;
  let generated = 0;

  function nameOf(select) {
    const aria = select.getAttribute('aria-label');
    if (aria && aria.trim()) return aria.trim();
    const label = select.labels && select.labels[0];
    if (label) {
      // The label's own words, without the option texts or any other control inside it.
      const copy = label.cloneNode(true);
      copy.querySelectorAll('select, button, input, textarea').forEach((node) => node.remove());
      const text = copy.textContent.trim();
      if (text) return text;
    }
    return 'Auswahl';
  }

  function enabledOptions(select) {
    return Array.from(select.options).filter((option) => !option.disabled);
  }

  function isOpen(control) {
    return active === control;
  }

  function sync(control) {
    const { select, trigger, caption } = control;
    const chosen = select.selectedIndex >= 0 ? select.options[select.selectedIndex] : null;
    caption.textContent = chosen ? chosen.text : 'Bitte wählen';
    trigger.disabled = select.disabled;
    if (select.disabled && isOpen(control)) close();
  }

  function syncAll() {
    controls.forEach(sync);
  }

  function buildItems(control) {
    const { select, menu } = control;
    const items = enabledOptions(select).map((option, n) => {
      const item = document.createElement('div');
      item.id = `${menu.id}-${n}`;
      item.className = 'select-option';
      item.setAttribute('role', 'option');
      item.setAttribute('aria-selected', option.selected ? 'true' : 'false');
      const text = document.createElement('span');
      text.className = 'select-option-text';
      text.textContent = option.text;
      const check = document.createElement('span');
      check.className = 'select-option-check';
      check.setAttribute('aria-hidden', 'true');
      check.textContent = option.selected ? '✓' : '';
      item.append(text, check);
      return item;
    });
    menu.replaceChildren(...items);
    control.items = items;
  }

  function place(control) {
    const { trigger, menu } = control;
    const box = trigger.getBoundingClientRect();
    const viewWidth = window.innerWidth;
    const viewHeight = window.innerHeight;
    const width = Math.min(Math.max(box.width, MIN_WIDTH), viewWidth - 2 * EDGE);
    const below = viewHeight - box.bottom - MARGIN;
    const above = box.top - MARGIN;
    const upwards = below < OPEN_UP_BELOW && above > below;
    const left = Math.min(Math.max(box.left, EDGE), viewWidth - width - EDGE);
    const height = Math.min(Math.max(upwards ? above : below, MIN_HEIGHT), MAX_HEIGHT);
    const style = menu.style;
    // A popover is centred by the browser's own rules; the script places it instead.
    style.position = 'fixed';
    style.margin = '0';
    style.right = 'auto';
    style.left = `${left}px`;
    style.width = `${width}px`;
    style.maxHeight = `${height}px`;
    if (upwards) {
      style.top = 'auto';
      style.bottom = `${viewHeight - (box.top - GAP)}px`;
    } else {
      style.bottom = 'auto';
      style.top = `${box.bottom + GAP}px`;
    }
  }

  function highlight(control, position) {
    const { items, menu, trigger } = control;
    if (!items.length) return;
    const index = Math.min(Math.max(position, 0), items.length - 1);
    control.highlighted = index;
    items.forEach((item, i) => item.classList.toggle('highlighted', i === index));
    const item = items[index];
    trigger.setAttribute('aria-activedescendant', item.id);
    // Scroll the list itself as little as needed; never the dialog or the page behind it.
    const top = item.offsetTop;
    const bottom = top + item.offsetHeight;
    if (top < menu.scrollTop) menu.scrollTop = top;
    else if (bottom > menu.scrollTop + menu.clientHeight) menu.scrollTop = bottom - menu.clientHeight;
  }

  function open(control) {
    close();
    sync(control);
    if (control.trigger.disabled) return;
    buildItems(control);
    place(control);
    active = control;
    control.menu.showPopover();
    control.trigger.setAttribute('aria-expanded', 'true');
    const selected = control.items.findIndex((item) => item.getAttribute('aria-selected') === 'true');
    highlight(control, selected >= 0 ? selected : 0);
  }

  function close() {
    const control = active;
    if (!control) return;
    active = null;
    if (control.menu.matches(':popover-open')) control.menu.hidePopover();
    control.trigger.setAttribute('aria-expanded', 'false');
    control.trigger.removeAttribute('aria-activedescendant');
  }

  function choose(control, position) {
    const option = enabledOptions(control.select)[position];
    if (!option) return;
    control.select.selectedIndex = option.index;
    sync(control);
    close();
    control.select.dispatchEvent(new Event('change', { bubbles: true }));
    control.trigger.focus();
  }

  function typeAhead(control, character) {
    control.typed += character.toLocaleLowerCase('de');
    clearTimeout(control.typedTimer);
    control.typedTimer = setTimeout(() => { control.typed = ''; }, TYPE_AHEAD_MS);
    const position = enabledOptions(control.select)
      .findIndex((option) => option.text.toLocaleLowerCase('de').startsWith(control.typed));
    if (position >= 0) highlight(control, position);
  }

  function isPrintable(event) {
    return [...event.key].length === 1 && !event.ctrlKey && !event.metaKey;
  }

  function onKey(control, event) {
    const { key } = event;
    if (key === 'Tab') {
      close();
      return;
    }
    if (NAVIGATION_KEYS.has(key) || key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      if (key === 'Escape') {
        close();
      } else if (!isOpen(control)) {
        open(control);
      } else if (key === 'ArrowDown') {
        highlight(control, control.highlighted + 1);
      } else if (key === 'ArrowUp') {
        highlight(control, control.highlighted - 1);
      } else if (key === 'Home') {
        highlight(control, 0);
      } else if (key === 'End') {
        highlight(control, control.items.length - 1);
      } else {
        choose(control, control.highlighted);
      }
      return;
    }
    if (isPrintable(event)) {
      if (!isOpen(control)) open(control);
      if (isOpen(control)) typeAhead(control, key);
    }
  }

  function wrap(select) {
    const name = nameOf(select);
    if (!select.id) select.id = `kesto-select-${++generated}`;
    const wrapper = document.createElement('span');
    wrapper.className = select.id === 'sort' ? 'custom-select sort-select' : 'custom-select';

    const menu = document.createElement('div');
    menu.id = `${select.id}-options`;
    menu.className = 'select-menu';
    menu.setAttribute('popover', 'manual');
    menu.setAttribute('role', 'listbox');
    menu.setAttribute('aria-label', name);

    const trigger = document.createElement('button');
    trigger.type = 'button';
    trigger.className = 'select-trigger';
    trigger.setAttribute('role', 'combobox');
    trigger.setAttribute('aria-label', name);
    trigger.setAttribute('aria-haspopup', 'listbox');
    trigger.setAttribute('aria-expanded', 'false');
    trigger.setAttribute('aria-controls', menu.id);
    const caption = document.createElement('span');
    caption.className = 'select-caption';
    trigger.append(caption);

    select.replaceWith(wrapper);
    wrapper.append(select, trigger, menu);
    select.hidden = true;

    const control = {
      select, wrapper, trigger, caption, menu, items: [], highlighted: 0, typed: '', typedTimer: 0,
    };
    controls.push(control);

    trigger.addEventListener('click', () => {
      if (isOpen(control)) close();
      else open(control);
    });
    trigger.addEventListener('keydown', (event) => onKey(control, event));
    menu.addEventListener('click', (event) => {
      const item = event.target instanceof Element ? event.target.closest('.select-option') : null;
      if (item) choose(control, control.items.indexOf(item));
    });
    // Keeps the focus on the trigger while the pointer picks an item.
    menu.addEventListener('mousedown', (event) => event.preventDefault());
    // A click on the select's label reaches the hidden select: hand it to the trigger.
    select.addEventListener('click', () => {
      if (!trigger.disabled) trigger.focus();
    });
    select.addEventListener('change', () => sync(control));
    new MutationObserver(() => sync(control))
      .observe(select, { childList: true, subtree: true, attributes: true, characterData: true });
    sync(control);
  }

  document.querySelectorAll('select').forEach(wrap);

  // Closers of the open menu.
  document.addEventListener('pointerdown', (event) => {
    document.body.classList.remove('keyboard-navigation');
    if (!active) return;
    const target = event.target instanceof Node ? event.target : null;
    if (target && (active.menu.contains(target) || active.trigger.contains(target))) return;
    close();
  }, true);
  // The menu belongs to its trigger: focus anywhere else (a key that moves it, as "/" to the
  // search, a dialog opening) closes it.
  document.addEventListener('focusin', (event) => {
    if (!active) return;
    const target = event.target instanceof Node ? event.target : null;
    if (target && (active.trigger.contains(target) || active.menu.contains(target))) return;
    close();
  }, true);
  // A scroll moves the trigger: the menu follows it while it stays in view (the engine scrolls
  // a trigger that is clicked into view, as the menu opens), and closes once it is out of view.
  const inView = (element, scroller) => {
    const box = element.getBoundingClientRect();
    const frame = scroller instanceof Element
      ? scroller.getBoundingClientRect() : { top: 0, left: 0, bottom: window.innerHeight, right: window.innerWidth };
    return box.width > 0 && box.bottom > frame.top && box.top < frame.bottom
      && box.right > frame.left && box.left < frame.right;
  };
  document.addEventListener('scroll', (event) => {
    if (!active) return;
    const target = event.target;
    if (target instanceof Node && active.menu.contains(target)) return;
    if (inView(active.trigger, target) && inView(active.trigger, null)) place(active);
    else close();
  }, true);
  document.addEventListener('close', () => close(), true);
  window.addEventListener('resize', () => close());

  // Keyboard-navigation mode: focus rings only for people who move with the keyboard. Media
  // keys never count as moving.
  document.addEventListener('keydown', (event) => {
    const key = String(event.key || '');
    if (key.startsWith('Media') || key.startsWith('Audio') || key.startsWith('Launch')) {
      document.body.classList.remove('keyboard-navigation');
      close();
    } else if (FOCUS_KEYS.has(key)) {
      document.body.classList.add('keyboard-navigation');
    }
  }, true);

  return Object.freeze({ sync: syncAll, close });
})();
