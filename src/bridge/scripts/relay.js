// Runs in the bridge's isolated world of the top frame, invisible to the page: carries the page's
// requests to the host's message handler and the answers and host events back. It tells the host
// where the request came from, from this world's own view of the document.
(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.kesto;
  const send = (name, detail) => document.dispatchEvent(new CustomEvent(name, { detail: JSON.stringify(detail) }));
  document.addEventListener('kesto-bridge:request', (event) => {
    if (typeof event.detail !== 'string') return;
    let id = null;
    try { id = JSON.parse(event.detail).id; } catch (_) { return; }
    const envelope = JSON.stringify({ origin: location.origin, url: location.href, top: window === window.top, message: event.detail });
    handler.postMessage(envelope).then(
      (json) => send('kesto-bridge:reply', { id, ok: true, json }),
      (error) => send('kesto-bridge:reply', { id, ok: false, message: String(error && error.message) }));
  });
  // The host calls this (in this world) to deliver a host event to the page.
  Object.defineProperty(window, '__kestoDeliver', {
    value: (detail) => send('kesto-bridge:event', detail),
  });
})();
