'use strict';
// A test implementation of the bridge global `window.kestoHost`, the same shape the host
// injects. Its state lives here in Node (so it survives reloads); the page side only forwards.

const PERMISSION_ERROR = 'Dieser Vorgang ist nicht erlaubt.';

/**
 * new FakeHost(options)
 *   options.session       the stored session token at start (null: none)
 *   options.signinOrigin  openUrl accepts only https URLs of this origin, default https://localhost:8444
 *   options.platform      answer of native_platform, default "linux"
 *   options.currentDeepLink  answer of deepLink.current(), default null
 * Fields the test reads: calls (every invocation: { op, command, args }), session, clipboard
 * (last written text), clipboardHistory, openedUrls, emitted ({ event, payload }).
 * Scripted answers: handle(command, fn(args, host)) — fn returns the answer or throws an
 * Error whose message becomes the rejection's German text. Defaults: read_session,
 * write_session (in memory), native_platform, desktop_preferences, save_desktop_preferences,
 * set_shortcut_capture.
 */
class FakeHost {
  constructor(options = {}) {
    this.session = options.session ?? null;
    this.signinOrigin = options.signinOrigin || 'https://localhost:8444';
    this.platform = options.platform || 'linux';
    this.currentDeepLink = options.currentDeepLink ?? null;
    this.preferences = { autostart: false, closeToTray: false, shortcut: '', warning: null };
    this.calls = [];
    this.openedUrls = [];
    this.clipboard = null;
    this.clipboardHistory = [];
    this.emitted = [];
    this.handlers = new Map();
    this.openUrlWaiters = [];
    this.openUrlCursor = 0;
  }

  handle(command, fn) {
    this.handlers.set(command, fn);
    return this;
  }

  commandsCalled(command) {
    return this.calls.filter((c) => c.op === 'invoke' && c.command === command);
  }

  async runCommand(command, args) {
    if (this.handlers.has(command)) return this.handlers.get(command)(args, this);
    switch (command) {
      case 'read_session':
        return this.session;
      case 'write_session': {
        const token = args && args.token;
        this.session = typeof token === 'string' && token !== '' ? token : null;
        return null;
      }
      case 'native_platform':
        return this.platform;
      case 'desktop_preferences':
        return { ...this.preferences };
      case 'save_desktop_preferences':
        this.preferences = { ...this.preferences, ...(args || {}) };
        return { ...this.preferences };
      case 'set_shortcut_capture':
        return null;
      default:
        throw new Error(`Unbekannter Befehl: ${command}`);
    }
  }

  async dispatch(op, payload) {
    switch (op) {
      case 'invoke':
        this.calls.push({ op, command: payload.command, args: payload.args });
        return this.runCommand(payload.command, payload.args);
      case 'openUrl': {
        this.calls.push({ op, url: payload.url });
        let ok = false;
        try {
          const u = new URL(payload.url);
          ok = u.protocol === 'https:' && u.origin === new URL(this.signinOrigin).origin;
        } catch { ok = false; }
        if (!ok) throw new Error(PERMISSION_ERROR);
        this.openedUrls.push(payload.url);
        this.openUrlWaiters.splice(0).forEach((w) => w());
        return null;
      }
      case 'writeText':
        this.calls.push({ op, length: String(payload.text).length });
        this.clipboard = String(payload.text);
        this.clipboardHistory.push(this.clipboard);
        return null;
      case 'emit':
        this.calls.push({ op, event: payload.event });
        this.emitted.push({ event: payload.event, payload: payload.payload });
        return null;
      case 'deepLinkCurrent':
        this.calls.push({ op });
        return this.currentDeepLink;
      case 'listen':
      case 'onOpenUrl':
        this.calls.push({ op, event: payload && payload.event });
        return null;
      default:
        throw new Error(`unknown fake host operation ${op}`);
    }
  }

  /** Installs the binding and the init script into a Playwright BrowserContext (before any page loads). */
  async install(context) {
    await context.exposeBinding('__kestoFakeHost', async (_source, op, payload) => {
      try {
        return { value: (await this.dispatch(op, payload)) ?? null };
      } catch (err) {
        return { error: String((err && err.message) || err) };
      }
    });
    await context.addInitScript(pageSide);
    return this;
  }

  /** The next URL the page asks to open (waits up to timeoutMs for one not handed out yet). */
  async waitForOpenUrl(timeoutMs = 60000) {
    const until = Date.now() + timeoutMs;
    while (this.openUrlCursor >= this.openedUrls.length) {
      if (Date.now() > until) throw new Error('the page opened no URL');
      await new Promise((resolve) => {
        const t = setTimeout(resolve, 200);
        this.openUrlWaiters.push(() => { clearTimeout(t); resolve(); });
      });
    }
    return this.openedUrls[this.openUrlCursor++];
  }

  /** Delivers deep-link URLs (a list of texts) to the page's onOpenUrl handlers. */
  async deliverDeepLink(page, urls) {
    await page.evaluate((list) => window.__kestoFake.deliverDeepLink(list), Array.isArray(urls) ? urls : [urls]);
  }

  /** Sends a host event (e.g. "kesto:hidden", null) to the page's listen() handlers. */
  async emitHostEvent(page, event, payload = null) {
    await page.evaluate(([e, p]) => window.__kestoFake.emitHostEvent(e, p), [event, payload]);
  }
}

// Runs in the page before its own scripts. Kept free of closures over Node values.
function pageSide() {
  if (window.kestoHost || typeof window.__kestoFakeHost !== 'function') return;
  const send = (op, payload) => window.__kestoFakeHost(op, payload === undefined ? null : payload).then((r) => {
    if (r && r.error !== undefined) throw new Error(r.error);
    return r ? r.value : null;
  });
  const listeners = new Map();
  const linkHandlers = new Set();
  let nextId = 0;
  const kestoHost = Object.freeze({
    invoke: (command, args) => send('invoke', { command: String(command), args: args === undefined ? {} : args }),
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const id = ++nextId;
      const entry = (payload) => handler({ event: name, id, payload });
      listeners.get(name).add(entry);
      return send('listen', { event: name }).then(() => () => { listeners.get(name).delete(entry); });
    },
    emit: (event, payload) => send('emit', { event: String(event), payload: payload === undefined ? null : payload }),
    openUrl: (url) => send('openUrl', { url: String(url) }),
    writeText: (text) => send('writeText', { text: String(text) }),
    deepLink: Object.freeze({
      current: () => send('deepLinkCurrent'),
      onOpenUrl(handler) {
        linkHandlers.add(handler);
        return send('onOpenUrl').then(() => () => { linkHandlers.delete(handler); });
      },
    }),
  });
  Object.defineProperty(window, 'kestoHost', { value: kestoHost, writable: false, configurable: false, enumerable: true });
  Object.defineProperty(window, '__kestoFake', {
    value: Object.freeze({
      deliverDeepLink(urls) { for (const h of [...linkHandlers]) h(urls.slice()); },
      emitHostEvent(event, payload) {
        for (const h of [...(listeners.get(event) || [])]) h(payload);
      },
    }),
  });
}

module.exports = { FakeHost, PERMISSION_ERROR };
