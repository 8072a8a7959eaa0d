'use strict';
// The front end's server addresses. The build fills in the API base; everything else is derived.
(function () {
  const apiBase = '@KESTO_API_BASE@';
  const root = apiBase.replace(/\/$/, '');
  Object.defineProperty(window, 'KESTO_CONFIG', {
    value: Object.freeze({
      apiBase,
      loginUrl: root + '/auth/login',
      registerUrl: root + '/auth/login?screen=register',
    }),
    enumerable: true,
  });
})();

// The page stays hidden (class "starting" on the root) until the main script has read the stored
// session. Should a script fail to load or throw before the main script has started, nothing
// would ever show it: this script, which needs none of the others and runs first, shows the page
// after a second at the latest (with its loading placeholder), and once every script has run
// without the main script having started, a German error with a way out in place of the list.
(() => {
  // The data layer's scripts, this one among them, are also run without a page (in node, by the
  // tests of the offline copy and the store): there is nothing to show there.
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  const reveal = () => root.classList.remove('starting');
  const fallback = setTimeout(reveal, 1000);

  function showFailure() {
    const entries = document.getElementById('entries');
    if (!entries) return;
    const box = document.createElement('div');
    box.className = 'empty-state start-failure';
    box.setAttribute('role', 'alert');
    const heading = document.createElement('h3');
    heading.textContent = 'Kesto konnte nicht gestartet werden.';
    const message = document.createElement('p');
    message.textContent = 'Ein Teil der Anwendung ließ sich nicht laden. Neu laden versucht es noch einmal.';
    const retry = document.createElement('button');
    retry.type = 'button';
    retry.className = 'button primary';
    retry.textContent = 'Neu laden';
    retry.addEventListener('click', () => window.location.reload());
    box.append(heading, message, retry);
    entries.classList.remove('list');
    entries.replaceChildren(box);
    const empty = document.getElementById('empty-state');
    if (empty) empty.hidden = true;
    retry.focus();
  }

  // Deferred scripts have all run (or failed) when the document's content is loaded.
  document.addEventListener('DOMContentLoaded', () => {
    if (root.hasAttribute('data-started')) return;
    clearTimeout(fallback);
    reveal();
    showFailure();
  }, { once: true });
})();
