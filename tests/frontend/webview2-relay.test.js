'use strict';
// The Windows relay together with the bridge global, as WebView2 injects them before the page's
// own scripts: requests leave through the web view's message channel, the host's answers and
// events come back through it. The web view's channel is played by a small stand-in.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SCRIPTS = path.resolve(__dirname, '..', '..', 'src', 'bridge', 'scripts');
const ORIGIN = 'kesto-app://localhost';

// The part of window.chrome.webview the relay uses: postMessage out, 'message' events in.
class StandInChannel {
  constructor() {
    this.posted = [];
    this.listeners = [];
  }
  postMessage(message) { this.posted.push(message); }
  addEventListener(type, listener) { if (type === 'message') this.listeners.push(listener); }
  deliver(data) { for (const listener of this.listeners) listener({ data }); }
}

function page({ top = true } = {}) {
  const channel = new StandInChannel();
  const context = vm.createContext({
    EventTarget,
    CustomEvent,
    setTimeout,
    document: new EventTarget(),
    location: { origin: ORIGIN, href: `${ORIGIN}/index.html` },
    chrome: { webview: channel },
  });
  context.window = context;
  context.top = top ? context : {};
  for (const name of ['bridge.js', 'relay-webview2.js']) {
    vm.runInContext(fs.readFileSync(path.join(SCRIPTS, name), 'utf8'), context, { filename: name });
  }
  // Each host answer refers to the request by the number the relay sent along.
  const request = (i) => {
    const envelope = JSON.parse(channel.posted[i]);
    return { envelope, message: JSON.parse(envelope.message) };
  };
  return { context, channel, request, host: context.kestoHost };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test('a command travels as an envelope and the host answer settles its promise', async () => {
  const { channel, request, host } = page();
  const ok = host.invoke('desktop_preferences', { a: 1 });
  const refused = host.invoke('write_session', {});
  assert.equal(channel.posted.length, 2);
  assert.equal(typeof channel.posted[0], 'string');

  const first = request(0);
  assert.equal(first.envelope.origin, ORIGIN);
  assert.equal(first.envelope.url, `${ORIGIN}/index.html`);
  assert.equal(first.envelope.top, true);
  assert.equal(first.envelope.id, first.message.id);
  assert.deepEqual({ op: first.message.op, command: first.message.command, args: first.message.args },
    { op: 'invoke', command: 'desktop_preferences', args: { a: 1 } });

  // Answers may come in any order.
  channel.deliver({ kind: 'reply', id: request(1).envelope.id, ok: false, message: 'Die Anmeldung ist abgelaufen. Bitte erneut anmelden – für „Kesto“.' });
  channel.deliver({ kind: 'reply', id: first.envelope.id, ok: true, json: '{"closeToTray":true}' });
  assert.deepEqual({ ...(await ok) }, { closeToTray: true });
  await assert.rejects(refused, { message: 'Die Anmeldung ist abgelaufen. Bitte erneut anmelden – für „Kesto“.' });
});

test('host events reach listeners and deep-link handlers; other messages are ignored', async () => {
  const { channel, request, host } = page();
  const hidden = [];
  const links = [];
  const listening = host.listen('kesto:hidden', (event) => hidden.push(event.payload));
  const linking = host.deepLink.onOpenUrl((urls) => links.push(urls));
  channel.deliver({ kind: 'reply', id: request(0).envelope.id, ok: true, json: 'null' });
  channel.deliver({ kind: 'reply', id: request(1).envelope.id, ok: true, json: 'null' });
  await listening;
  await linking;

  channel.deliver({ kind: 'event', event: 'kesto:hidden', payload: { reason: 'close' } });
  channel.deliver({ kind: 'event', event: 'kesto-deep-link://open-url', payload: ['kesto://auth/callback?code=1'] });
  channel.deliver('kesto:hidden');
  channel.deliver(null);
  channel.deliver({ kind: 'something else', event: 'kesto:hidden', payload: 2 });
  await settle();
  assert.deepEqual(hidden.map((p) => ({ ...p })), [{ reason: 'close' }]);
  assert.deepEqual(links.map((l) => [...l]), [['kesto://auth/callback?code=1']]);
});

test('the relay keeps the channel it found even when the page replaces it later', () => {
  const { context, channel, host } = page();
  const stolen = [];
  context.chrome.webview = { postMessage: (m) => stolen.push(m), addEventListener() {} };
  vm.runInContext('JSON.stringify = () => \'"forged"\';', context);
  host.writeText('geheim');
  assert.equal(stolen.length, 0);
  assert.equal(channel.posted.length, 1);
  assert.equal(JSON.parse(JSON.parse(channel.posted[0]).message).text, 'geheim');
});

test('in a frame the relay carries nothing', async () => {
  const { channel, host } = page({ top: false });
  let settled = false;
  host.invoke('native_platform').then(() => { settled = true; }, () => { settled = true; });
  await settle();
  assert.equal(channel.posted.length, 0);
  assert.equal(settled, false);
});
