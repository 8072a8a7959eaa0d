'use strict';
// Exercises the bridge from the page and reports what happened through the probe host's
// probe_report command, one line per finding.
(() => {
  const host = window.kestoHost;
  const report = (key, value) => host.invoke('probe_report', { text: key + ' ' + JSON.stringify(value) });
  const failure = (promise) => promise.then(() => 'resolved', (error) => String(error.message));
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));

  // Sends a request the bridge global does not offer, straight to the relay: a message object,
  // or a function that writes the request's text for an id.
  const rawRequest = (message) => new Promise((resolve) => {
    const id = 900000 + Math.floor(Math.random() * 1000);
    const detail = typeof message === 'function' ? message(id) : JSON.stringify({ ...message, id });
    const onReply = (event) => {
      const reply = JSON.parse(event.detail);
      if (reply.id !== id) return;
      document.removeEventListener('kesto-bridge:reply', onReply);
      resolve(reply.ok ? 'resolved' : reply.message);
    };
    document.addEventListener('kesto-bridge:reply', onReply);
    document.dispatchEvent(new CustomEvent('kesto-bridge:request', { detail }));
  });

  host.listen('kesto:hidden', (event) => report('hidden', event.payload));
  host.deepLink.onOpenUrl((urls) => {
    report('deeplink', urls);
    // Asked by the test: what the page gets from the stored session now.
    if (urls.some((url) => url.includes('code=probe-read-session'))) {
      host.invoke('read_session', {}).then((token) => report('session', token), (error) => report('session', { error: error.message }));
    }
  });

  window.addEventListener('load', async () => {
    const results = {};
    results.frozen = Object.isFrozen(host) && Object.isFrozen(host.deepLink);
    results.replaced = (() => { try { window.kestoHost = null; } catch (_) { /* strict mode */ } return window.kestoHost === host; })();
    results.echo = await host.invoke('probe_echo', { value: { text: 'Grüße', n: 1 } });
    results.german = await failure(host.invoke('probe_fail', {}));
    results.badArgument = await failure(host.invoke('probe_echo', { value: 'kein Objekt' }));
    results.unknown = await failure(host.invoke('no_such_command', {}));
    results.showWindow = await rawRequest({ op: 'windowShow' });
    results.openForeign = await failure(host.openUrl('https://example.org/'));
    results.openSignin = await failure(host.openUrl('https://localhost:8444/probe-direct'));
    results.currentLink = await host.deepLink.current();
    // Arrays nested some tens of thousands deep, written as text (building them as objects would
    // take the page's own stack): the host refuses them instead of copying them.
    const nested = (depth) => '['.repeat(depth) + ']'.repeat(depth);
    results.deepInvoke = await rawRequest((id) =>
      `{"op":"invoke","command":"probe_echo","args":{"value":{"a":${nested(70000)}}},"id":${id}}`);
    results.deepEmit = await rawRequest((id) => `{"op":"emit","event":"probe:deep","payload":${nested(70000)},"id":${id}}`);
    let shallow = 1;
    for (let i = 0; i < 29; i++) shallow = [shallow];
    results.nestedEcho = JSON.stringify(await host.invoke('probe_echo', { value: { a: shallow } })) ===
      JSON.stringify({ a: shallow });
    results.inlineRan = window.__inlineRan === true;
    document.getElementById('foreign').click();
    document.getElementById('signin').click();
    // The same scheme and host behind user info is another address: the window stays.
    location.assign('kesto-app://user@localhost/index.html');
    results.location = location.href;
    await new Promise((r) => setTimeout(r, 200));
    results.violations = violations;
    results.locationAfterClicks = location.href;
    report('ready', results);
  });
})();
