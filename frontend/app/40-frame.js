function onKeydown(event) {
  const sidebar = $('sidebar');
  if (sidebar.classList.contains('open')) {
    if (event.key === 'Escape') {
      event.preventDefault();
      closeSidebar();
      $('menu-toggle').focus();
      return;
    }
    if (event.key === 'Tab') {
      trapSidebarFocus(event);
      return;
    }
  }
  if (event.key === '/' && !event.ctrlKey && !event.metaKey && !event.altKey) {
    const target = event.target instanceof Element ? event.target : null;
    if (target && (target.closest('input, textarea, select') || target.isContentEditable)) return;
    if (anyDialogOpen()) return;
    event.preventDefault();
    $('search').focus();
  }
}

// The frame around the views: entry layout, the sidebar and the keyboard.
const frame = {
  manualEntryLayout: false,  // the user chose grid or list; the window width no longer decides
  sidebarCollapsed: false,   // wide windows: the sidebar folded away by the user
  sidebarScrollY: null,      // narrow windows: page scroll held while the overlay is open
};

function trapSidebarFocus(event) {
  const items = [...$('sidebar').querySelectorAll('a[href], button:not([disabled])')]
    .filter((element) => !element.hidden && element.getClientRects().length > 0);
  if (!items.length) return;
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  if (event.shiftKey && (active === first || !items.includes(active))) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !items.includes(active))) {
    event.preventDefault();
    first.focus();
  }
}

// ---------------------------------------------------------------------------------------------
// Layout and sidebar
// ---------------------------------------------------------------------------------------------

function setEntryLayout(list) {
  $('entries').classList.toggle('list', Boolean(list));
  const listButton = $('list-view');
  const gridButton = $('grid-view');
  listButton.classList.toggle('active', Boolean(list));
  gridButton.classList.toggle('active', !list);
  listButton.setAttribute('aria-pressed', String(Boolean(list)));
  gridButton.setAttribute('aria-pressed', String(!list));
  // Rows change height and columns: the window is placed anew.
  forgetGeometry();
  if (entryWindow.cards.length) placeWindow();
}

function openSidebar() {
  const body = document.body;
  const sidebar = $('sidebar');
  if (narrowQuery.matches && frame.sidebarScrollY === null) {
    // Keep the page from scrolling underneath the overlay.
    frame.sidebarScrollY = window.scrollY;
    body.style.top = `-${frame.sidebarScrollY}px`;
    body.classList.add('sidebar-scroll-locked');
  }
  sidebar.inert = false;
  sidebar.classList.add('open');
  $('sidebar-backdrop').hidden = false;
  $('menu-toggle').setAttribute('aria-expanded', 'true');
  sidebar.setAttribute('role', 'dialog');
  sidebar.setAttribute('aria-modal', 'true');
  $('main').inert = true;
  sidebar.querySelector('.brand').focus();
}

function closeSidebar() {
  const body = document.body;
  const sidebar = $('sidebar');
  // The overlay goes inert below: focus inside it would fall to the body (and a dialog opened
  // from it would hand the focus back there), so its toggle takes it.
  const handBack = sidebar.classList.contains('open') && sidebar.contains(document.activeElement);
  sidebar.classList.remove('open');
  if (frame.sidebarScrollY !== null) {
    const y = frame.sidebarScrollY;
    frame.sidebarScrollY = null;
    body.classList.remove('sidebar-scroll-locked');
    body.style.top = '';
    window.scrollTo(0, y);
  }
  $('sidebar-backdrop').hidden = true;
  const expanded = wideQuery.matches && !frame.sidebarCollapsed;
  const toggle = $('menu-toggle');
  toggle.setAttribute('aria-expanded', String(expanded));
  toggle.setAttribute('aria-label', expanded ? 'Navigation einklappen' : 'Navigation öffnen');
  sidebar.removeAttribute('role');
  sidebar.removeAttribute('aria-modal');
  $('main').inert = false;
  sidebar.inert = !expanded;
  if (handBack && sidebar.inert) toggle.focus();
}

function toggleMenu() {
  if (narrowQuery.matches) {
    openSidebar();
    return;
  }
  frame.sidebarCollapsed = !frame.sidebarCollapsed;
  document.body.classList.toggle('sidebar-collapsed', frame.sidebarCollapsed);
  closeSidebar();
}
