// Links that leave the app open in the system browser: a click on a link with target "_blank"
// (or with Ctrl or Shift held) to an http, https, mailto or tel address is cancelled here and
// handed to the host, which opens only addresses of the sign-in site.
(() => {
  'use strict';
  const host = window.kestoHost;
  const external = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof Node && node.nodeName.toUpperCase() === 'A');
    if (!link || !link.href) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(link.href); } catch (_) { return; }
    if (!external.has(url.protocol)) return;
    event.preventDefault();
    if (host) host.openUrl(url.href).catch(() => {});
  });
})();
