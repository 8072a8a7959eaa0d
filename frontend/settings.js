'use strict';

// Connectivity of the desktop application: the platform attribute, the answer to the window being
// hidden, the "Offline & Sync" settings page, the offline banner, the discard confirmation and the
// automatic reconnection. Everything waits for the document and for every other script, so the
// store, the sign-in module and the settings navigation below exist when it runs.
document.addEventListener('DOMContentLoaded', () => {
  const REFRESH_GUARD_MS = 15000;
  const POLL_MS = 30000;

  function make(tag, props = {}, children = []) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (key === 'text') node.textContent = value;
      else if (key === 'className') node.className = value;
      else node.setAttribute(key, value);
    }
    node.append(...children);
    return node;
  }

  function currentStatus() {
    try {
      return KestoStore.offlineStatus() || {};
    } catch {
      return {};
    }
  }

  function statusText(status) {
    const parts = [status.offline ? 'Offline · gespeicherte Daten' : 'Online'];
    if (status.syncing) parts.push('Synchronisierung läuft …');
    else if (status.pending > 0) parts.push(`${status.pending} ausstehende Änderung(en)`);
    else parts.push('Keine ausstehenden Änderungen');
    if (status.message) parts.push(status.message);
    return parts.join(' · ');
  }

  function refresh() {
    window.dispatchEvent(new CustomEvent('kesto:refresh'));
  }

  function closeDialog(dialog) {
    if (dialog && dialog.open) dialog.close();
  }

  async function start() {
    const platform = await KESTO_NATIVE.invoke('native_platform');
    document.documentElement.setAttribute('data-platform', String(platform ?? ''));

    // The window is about to disappear into the tray: drop every revealed value first, then ask
    // the server to lock confidential values again. The lock is best effort.
    await KESTO_NATIVE.listen('kesto:hidden', () => {
      window.dispatchEvent(new CustomEvent('kesto:clear-secrets'));
      try {
        Promise.resolve(KestoStore.lock()).catch(() => {});
      } catch {
        // nothing to undo: the values on screen are gone already
      }
    });

    const statusLine = make('p', {
      id: 'native-sync-status', className: 'security-help', role: 'status',
    });
    const syncButton = make('button', {
      type: 'button', id: 'native-sync', className: 'button secondary', text: 'Jetzt synchronisieren',
    });
    const discardButton = make('button', {
      type: 'button', id: 'native-discard', className: 'text-button danger-button',
      text: 'Ausstehende Änderungen verwerfen',
    });
    const page = make('section', { className: 'form-body native-settings' }, [
      make('h3', { text: 'Offline-Daten' }),
      statusLine,
      make('p', {
        className: 'security-help',
        text: 'Diese App speichert nur nicht vertrauliche Daten auf diesem Gerät. Vertrauliche Werte '
          + 'benötigen Internet. Abmelden entfernt den Offline-Cache und ausstehende Änderungen.',
      }),
      make('div', { className: 'native-actions' }, [syncButton, discardButton]),
    ]);
    KestoSettings.add({ id: 'offline', label: 'Offline & Sync', icon: 'wifi', content: page });

    const banner = make('p', { className: 'offline-banner', role: 'status' });
    banner.hidden = true;
    const topbar = document.querySelector('.topbar');
    if (topbar) topbar.after(banner);

    function draw(status) {
      const state = status || {};
      const text = statusText(state);
      statusLine.textContent = text;
      discardButton.hidden = !(state.pending > 0);
      banner.textContent = text;
      banner.hidden = !(state.offline || state.pending > 0 || state.message);
    }
    window.addEventListener('kesto:offline-status', (event) => draw(event.detail || currentStatus()));
    draw(currentStatus());

    const settingsDialog = document.getElementById('settings-dialog');
    const discardError = make('p', { className: 'form-error', role: 'alert' });
    const cancelDiscard = make('button', {
      type: 'button', id: 'cancel-offline-discard', className: 'button secondary', text: 'Abbrechen',
    });
    const confirmDiscard = make('button', {
      type: 'button', id: 'confirm-offline-discard', className: 'button primary', text: 'Verwerfen',
    });
    const confirmation = make('dialog', { 'aria-labelledby': 'offline-discard-title' }, [
      make('header', { className: 'dialog-header' }, [
        make('h2', { id: 'offline-discard-title', text: 'Offline-Änderungen verwerfen?' }),
      ]),
      make('div', { className: 'form-body' }, [
        make('p', {
          text: 'Alle noch nicht übertragenen Änderungen werden entfernt. Danach wird der aktuelle '
            + 'Serverstand geladen. Dafür ist eine Internetverbindung erforderlich.',
        }),
        discardError,
      ]),
      make('footer', { className: 'dialog-footer' }, [cancelDiscard, confirmDiscard]),
    ]);
    document.body.append(confirmation);

    syncButton.addEventListener('click', () => {
      closeDialog(settingsDialog);
      refresh();
    });
    discardButton.addEventListener('click', () => {
      discardError.textContent = '';
      if (!confirmation.open) confirmation.showModal();
    });
    cancelDiscard.addEventListener('click', () => closeDialog(confirmation));
    // While the discard runs the question stays up: closing it would hide the outcome.
    confirmation.addEventListener('cancel', (event) => {
      if (confirmDiscard.disabled) event.preventDefault();
    });
    confirmDiscard.addEventListener('click', async () => {
      confirmDiscard.disabled = true;
      discardError.textContent = '';
      try {
        await KestoStore.discardPending();
        closeDialog(confirmation);
        closeDialog(settingsDialog);
        refresh();
      } catch (error) {
        discardError.textContent = (error && error.message) || String(error);
      } finally {
        confirmDiscard.disabled = false;
      }
    });

    // Automatic refreshes, at most one per guard interval. A hidden window with a session keeps
    // synchronising from the tray; without one a refresh would only lead to a sign-in prompt,
    // and no browser sign-in is ever started from the background.
    let refreshing = false;
    function reconnect() {
      if (refreshing) return;
      if (document.hidden && !KestoAuth.token()) return;
      if (document.querySelector('dialog[open]')) return;
      refreshing = true;
      refresh();
      setTimeout(() => { refreshing = false; }, REFRESH_GUARD_MS);
    }
    window.addEventListener('online', reconnect);
    window.addEventListener('focus', reconnect);
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden) reconnect();
    });
    setInterval(() => {
      const status = currentStatus();
      if (status.pending > 0 || status.offline) reconnect();
    }, POLL_MS);

    // The desktop settings page is built after this page, so its tab follows "Offline & Sync".
    window.dispatchEvent(new CustomEvent('kesto:connectivity-ready', { detail: { platform } }));
  }

  start().catch(() => {
    // Without the host's answers the desktop wiring stays off; the rest of the page works.
  });
}, { once: true });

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
    if (content) content.scrollTop = 0;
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

  function onTouchStart(event) {
    resetDrag();
    if (event.touches.length !== 1) return;
    const target = event.target instanceof Element ? event.target : null;
    if (target && (target.closest(NO_SWIPE) || target.isContentEditable)) return;
    const point = event.touches[0];
    touch = {
      x: point.clientX, y: point.clientY, dx: 0, horizontal: false,
      width: viewport.clientWidth, start: performance.now(),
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

  function onTouchEnd() {
    if (!touch) return;
    if (!touch.horizontal) {
      touch = null;
      return;
    }
    const step = swipeStep(touch.dx, touch.width, performance.now() - touch.start);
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
