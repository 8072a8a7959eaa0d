// The relay of the Windows web view (WebView2): carries the page's requests to the host over the
// web view's message channel and the host's answers and events back. WebView2 has no isolated
// world for injected scripts, so this runs beside the page; the host does not take its word for
// the sender but checks the address the web view itself reports for every message, and only the
// top document's messages reach it at all. Everything used here is captured before any page
// script runs.
(() => {
  'use strict';
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window !== window.top) return;
  const post = webview.postMessage.bind(webview);
  const listen = webview.addEventListener.bind(webview);
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const addListener = EventTarget.prototype.addEventListener;
  const Event_ = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const send = (name, detail) => dispatch.call(doc, new Event_(name, { detail: stringify(detail) }));

  addListener.call(doc, 'kesto-bridge:request', (event) => {
    if (typeof event.detail !== 'string') return;
    let id;
    try { id = parse(event.detail).id; } catch (_) { return; }
    if (typeof id !== 'number') return;
    post(stringify({ id, origin: location.origin, url: location.href, top: true, message: event.detail }));
  });

  listen('message', (event) => {
    const data = event.data;
    if (!data || typeof data !== 'object') return;
    if (data.kind === 'reply') {
      send('kesto-bridge:reply', data.ok ? { id: data.id, ok: true, json: data.json } : { id: data.id, ok: false, message: data.message });
    } else if (data.kind === 'event') {
      send('kesto-bridge:event', { event: data.event, payload: data.payload });
    }
  });
})();
