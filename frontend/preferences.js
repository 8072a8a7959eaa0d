'use strict';

// Navigation of the settings dialog: category tabs, a sliding track of pages, a viewport that
// follows the height of the page shown, keys and swipes. Other modules add their pages here.
const KestoSettings = (() => {
  const NAME = /^[a-z-]+$/;
  const NARROW = '(max-width: 720px)';

  const dialog = document.getElementById('settings-dialog');
  const tabList = document.getElementById('settings-categories');
  const track = document.getElementById('settings-pages');
  const viewport = dialog ? dialog.querySelector('.settings-viewport') : null;
  const content = dialog ? dialog.querySelector('.settings-content') : null;
  const position = document.getElementById('settings-position');
  const narrow = window.matchMedia(NARROW);

  const pages = [];
  let active = 0;
  let touch = null;
  let dragFrame = 0;

  // Index reached by a navigation key, or -1 when the key does not navigate.
  function keyTarget(key, index, count, isNarrow) {
    if (count < 1) return -1;
    const previous = isNarrow ? 'ArrowLeft' : 'ArrowUp';
    const next = isNarrow ? 'ArrowRight' : 'ArrowDown';
    if (key === previous) return (index - 1 + count) % count;
    if (key === next) return (index + 1) % count;
    if (key === 'Home') return 0;
    if (key === 'End') return count - 1;
    return -1;
  }

  // Page step of a finished horizontal drag: -1 back, 1 forward, 0 stay. A drag changes the page
  // when it went far enough for the viewport, or when it was a short quick flick.
  function swipeStep(dx, width, elapsedMs) {
    const distance = Math.abs(dx);
    const far = distance > Math.min(65, 0.2 * width);
    const flick = distance > 25 && elapsedMs < 250;
    if (!far && !flick) return 0;
    return dx < 0 ? 1 : -1;
  }

  // Pixel offset of the track while dragging: past either end it follows at a fifth of the finger.
  function dragOffset(dx, index, count) {
    if ((index === 0 && dx > 0) || (index === count - 1 && dx < 0)) return dx * 0.2;
    return dx;
  }

  function moveTrack(offset = 0) {
    if (!track) return;
    const base = `${-active * 100}%`;
    track.style.transform = offset
      ? `translate3d(calc(${base} + ${offset}px), 0, 0)`
      : `translate3d(${base}, 0, 0)`;
  }

  function fitHeight() {
    if (!dialog || !dialog.open || !viewport) return;
    const item = pages[active];
    if (!item) return;
    const height = `${item.page.scrollHeight}px`;
    if (viewport.style.height !== height) viewport.style.height = height;
  }

  function showTab(tab) {
    if (!narrow.matches || !tabList) return;
    const strip = tabList.getBoundingClientRect();
    const box = tab.getBoundingClientRect();
    if (box.left < strip.left) tabList.scrollLeft -= strip.left - box.left;
    else if (box.right > strip.right) tabList.scrollLeft += box.right - strip.right;
  }

  function select(index, focus = false) {
    if (!Number.isInteger(index) || index < 0 || index >= pages.length) return;
    active = index;
    pages.forEach((item, i) => {
      const current = i === active;
      item.page.inert = !current;
      if (current) item.page.removeAttribute('aria-hidden');
      else item.page.setAttribute('aria-hidden', 'true');
      item.tab.setAttribute('aria-selected', current ? 'true' : 'false');
      item.tab.tabIndex = current ? 0 : -1;
    });
    moveTrack();
    // A closed dialog is reset when it opens (see open()); touching the scroll position here
    // would lay out the page, at start even before its style sheet has arrived.
    if (content && dialog.open) content.scrollTop = 0;
    const item = pages[active];
    if (position) position.textContent = `${active + 1} / ${pages.length} · ${item.label}`;
    if (focus) item.tab.focus();
    showTab(item.tab);
    fitHeight();
  }

  const resizes = typeof ResizeObserver === 'function'
    ? new ResizeObserver((records) => {
      const item = pages[active];
      if (item && records.some((record) => record.target === item.page)) fitHeight();
    })
    : null;

  function add({ id, label, icon = 'settings', content: body } = {}) {
    if (typeof id !== 'string' || !NAME.test(id) || typeof icon !== 'string' || !NAME.test(icon)) {
      throw new Error('Ungültige Einstellungskategorie.');
    }
    if (pages.some((item) => item.id === id)) return;
    const text = label == null ? id : String(label);

    let page = body;
    if (!(page instanceof Element) || !page.hasAttribute('data-settings-page')) {
      page = document.createElement('section');
      if (body != null) page.append(body);
      track.append(page);
    }
    page.setAttribute('data-settings-page', id);
    page.id = `settings-page-${id}`;
    page.setAttribute('role', 'tabpanel');
    page.setAttribute('aria-labelledby', `settings-tab-${id}`);

    const tab = document.createElement('button');
    tab.type = 'button';
    tab.id = `settings-tab-${id}`;
    tab.setAttribute('role', 'tab');
    tab.setAttribute('aria-controls', page.id);
    const glyph = document.createElement('span');
    glyph.className = 'settings-category-icon';
    glyph.setAttribute('aria-hidden', 'true');
    glyph.style.setProperty('--category-icon', `url("./media/${icon}.svg")`);
    tab.append(glyph, document.createTextNode(text));
    tabList.append(tab);

    const item = { id, page, tab, label: text };
    pages.push(item);
    tab.addEventListener('click', () => select(pages.indexOf(item)));
    if (resizes) resizes.observe(page);
    select(active);
  }

  function open() {
    requestAnimationFrame(() => select(active));
  }

  function resetDrag() {
    if (dragFrame) cancelAnimationFrame(dragFrame);
    dragFrame = 0;
    if (track) track.classList.remove('is-dragging');
    moveTrack();
    touch = null;
  }

  const NO_SWIPE = 'input, textarea, select, button, a, [contenteditable]:not([contenteditable="false"])';

  // When the touch happened, not when its handler runs: a page busy with something else hands
  // the touches over late, and a quick flick must not count as a slow drag for that.
  const touchTime = (event) => (event.timeStamp > 0 ? event.timeStamp : performance.now());

  function onTouchStart(event) {
    resetDrag();
    if (event.touches.length !== 1) return;
    const target = event.target instanceof Element ? event.target : null;
    if (target && (target.closest(NO_SWIPE) || target.isContentEditable)) return;
    const point = event.touches[0];
    touch = {
      x: point.clientX, y: point.clientY, dx: 0, horizontal: false,
      width: viewport.clientWidth, start: touchTime(event),
    };
  }

  function onTouchMove(event) {
    if (!touch) return;
    if (event.touches.length !== 1) {
      resetDrag();
      return;
    }
    const point = event.touches[0];
    const dx = point.clientX - touch.x;
    const dy = point.clientY - touch.y;
    if (!touch.horizontal && Math.abs(dy) > 10 && Math.abs(dy) >= Math.abs(dx)) {
      resetDrag();
      return;
    }
    if (touch.horizontal || (Math.abs(dx) > 8 && Math.abs(dx) > 1.3 * Math.abs(dy))) {
      touch.horizontal = true;
      touch.dx = dx;
      if (event.cancelable) event.preventDefault();
      track.classList.add('is-dragging');
      if (!dragFrame) {
        dragFrame = requestAnimationFrame(() => {
          dragFrame = 0;
          if (touch) moveTrack(dragOffset(touch.dx, active, pages.length));
        });
      }
    }
  }

  function onTouchEnd(event) {
    if (!touch) return;
    if (!touch.horizontal) {
      touch = null;
      return;
    }
    const step = swipeStep(touch.dx, touch.width, touchTime(event) - touch.start);
    const target = active + step;
    resetDrag();
    select(target);
  }

  if (viewport) {
    viewport.addEventListener('touchstart', onTouchStart, { passive: true });
    viewport.addEventListener('touchmove', onTouchMove, { passive: false });
    viewport.addEventListener('touchend', onTouchEnd);
    viewport.addEventListener('touchcancel', resetDrag);
  }

  if (tabList) {
    tabList.setAttribute('aria-orientation', narrow.matches ? 'horizontal' : 'vertical');
    tabList.addEventListener('keydown', (event) => {
      if (event.altKey || event.ctrlKey || event.metaKey) return;
      const target = keyTarget(event.key, active, pages.length, narrow.matches);
      if (target < 0) return;
      event.preventDefault();
      select(target, true);
    });
  }

  narrow.addEventListener('change', () => {
    if (tabList) tabList.setAttribute('aria-orientation', narrow.matches ? 'horizontal' : 'vertical');
    fitHeight();
  });
  window.addEventListener('resize', fitHeight);

  if (dialog) {
    dialog.addEventListener('close', resetDrag);
    new MutationObserver(() => {
      if (dialog.open) requestAnimationFrame(fitHeight);
    }).observe(dialog, { attributes: true, attributeFilter: ['open'] });
  }

  // The document's own pages register themselves in the order in which they stand.
  if (track && tabList) {
    for (const child of Array.from(track.children)) {
      try {
        add({
          id: child.getAttribute('data-settings-page'),
          label: child.getAttribute('data-settings-label'),
          icon: child.getAttribute('data-settings-icon') || undefined,
          content: child,
        });
      } catch {
        // a malformed static page stays out of the navigation instead of breaking it
      }
    }
  }

  return Object.freeze({ add, open });
})();
