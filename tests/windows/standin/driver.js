'use strict';
// The page side of the stand-in WebView2 engine (engine.cpp): a real Chromium, driven with
// playwright-core, that the engine DLL inside kesto.exe talks to over a loopback socket (one JSON
// object per line each way). One connection is one environment: its own browser with a profile
// kept per user data folder for the whole run (a restart finds its storage again), its page
// being the web view.
//
// Chromium cannot load the program's private scheme (kesto-app://localhost) as such: the page
// lives at https://<scheme>.<host> instead (kesto-app.localhost), every request there is answered
// by the program through WebResourceRequested, and every address reported to the program
// (navigation, source, message sender, addresses inside the page's messages) is translated back.
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const CHROMIUM = '/usr/bin/chromium';
const ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// COREWEBVIEW2_PROCESS_FAILED_KIND
const RENDER_PROCESS_EXITED = 1;

function spkiHash(certPem) {
  const key = new crypto.X509Certificate(certPem).publicKey.export({ type: 'spki', format: 'der' });
  return crypto.createHash('sha256').update(key).digest('base64');
}

// The page's own view of the web view object, put in place before any other script of a
// document: chrome.webview with postMessage and the message event, and the page's visibility
// as the controller sets it (Chromium without a window manager never hides a page itself).
function shimSource(names) {
  return `(() => {
  const post = (payload) => window[${JSON.stringify(names.post)}](payload);
  const listeners = new Set();
  const webview = {
    postMessage(message) {
      const json = JSON.stringify(message);
      if (json === undefined) throw new TypeError('message is not serialisable');
      post(typeof message === 'string' ? { json, text: message } : { json });
    },
    addEventListener(type, fn) { if (type === 'message' && typeof fn === 'function') listeners.add(fn); },
    removeEventListener(type, fn) { if (type === 'message') listeners.delete(fn); },
  };
  window.chrome = window.chrome || {};
  Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });
  if (window !== window.top) return;
  Object.defineProperty(window, ${JSON.stringify(names.deliver)}, { value: (json) => {
    const event = new MessageEvent('message', { data: JSON.parse(json) });
    for (const fn of [...listeners]) { try { fn.call(webview, event); } catch (e) { setTimeout(() => { throw e; }); } }
  } });
  let hidden = false;
  Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get() { return hidden ? 'hidden' : 'visible'; } });
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get() { return hidden; } });
  Object.defineProperty(window, ${JSON.stringify(names.visible)}, { value: (visible) => {
    if (hidden === !visible) return;
    hidden = !visible;
    document.dispatchEvent(new Event('visibilitychange'));
  } });
})();`;
}

class Translation {
  constructor() { this.pairs = []; } // [private origin, page origin]
  add(privateOrigin) {
    const m = /^([a-z][a-z0-9+.-]*):\/\/([^/]+)$/i.exec(privateOrigin);
    if (!m || /^https?$/i.test(m[1])) return;
    const mapped = `https://${m[1].toLowerCase()}.${m[2].toLowerCase()}`;
    if (!this.pairs.some(([p]) => p === privateOrigin)) this.pairs.push([privateOrigin, mapped]);
  }
  toPage(uri) {
    for (const [p, m] of this.pairs) if (uri === p || uri.startsWith(`${p}/`)) return m + uri.slice(p.length);
    return uri;
  }
  toProgram(uri) {
    for (const [p, m] of this.pairs) if (uri === m || uri.startsWith(`${m}/`)) return p + uri.slice(m.length);
    return uri;
  }
  isMapped(uri) { return this.pairs.some(([, m]) => uri === m || uri.startsWith(`${m}/`)); }
  // Addresses inside a message's text, either way.
  textToProgram(text) { return this.pairs.reduce((t, [p, m]) => t.split(m).join(p), text); }
  textToPage(text) { return this.pairs.reduce((t, [p, m]) => t.split(p).join(m), text); }
}

/**
 * startEngine({ trustCertPem, log }) → engine
 *   engine.address    "127.0.0.1:<port>" for KESTO_STANDIN_ENGINE
 *   engine.page()     the web view's page now (null before the program made one)
 *   engine.messages   everything the engine DLL said, in order ({ op, … })
 *   engine.until(what, fn)   resolves with fn()'s first truthy value, checked on every message
 *   engine.crashRenderer() / engine.endBrowser()   the faults of the page's processes
 *   engine.faults     what the engine found wrong in the program's use of it
 *   engine.asked      the navigations and new windows put to the program, each with its answer
 *   engine.profiles() the browser profile folders made so far (the program's page storage)
 *   engine.blockScripts(on)   the page's own scripts fail to load while on
 *   engine.close()
 */
async function startEngine(options = {}) {
  const profiles = new Map();
  const messages = [];
  const waiters = new Set();
  const faults = [];
  const asked = []; // what the program was asked (navigations, new windows), with its answer
  const sessions = new Set();
  let current = null;
  let scriptsBlocked = false;

  const note = (message) => {
    messages.push(message);
    if (message.op === 'fault') faults.push(message.text);
    for (const w of [...waiters]) w();
  };

  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    const session = new Session(socket);
    sessions.add(session);
    current = session;
    socket.on('close', () => { session.end(); });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

  class Session {
    constructor(socket) {
      this.socket = socket;
      this.translation = new Translation();
      this.pending = new Map();
      this.nextId = 0;
      this.names = { post: `__standinPost${crypto.randomBytes(6).toString('hex')}`,
        deliver: `__standinDeliver${crypto.randomBytes(6).toString('hex')}`,
        visible: `__standinVisible${crypto.randomBytes(6).toString('hex')}` };
      this.visible = true;
      this.bounds = null;
      this.crashed = false;
      this.lastUrl = null;
      this.context = null;
      this.page = null;
      this.queue = Promise.resolve();
      let buffer = '';
      socket.setEncoding('utf8');
      socket.on('data', (chunk) => {
        buffer += chunk;
        let end;
        while ((end = buffer.indexOf('\n')) >= 0) {
          const line = buffer.slice(0, end);
          buffer = buffer.slice(end + 1);
          let message;
          try { message = JSON.parse(line); } catch { continue; }
          note(message);
          // In order, one after the other, as the program made the calls.
          this.queue = this.queue.then(() => this.handle(message)).catch((err) => {
            if (options.log) options.log(`stand-in: ${message.op}: ${err.message}`);
          });
        }
      });
      socket.on('error', () => {});
    }

    send(message) {
      if (!this.socket.destroyed) this.socket.write(`${JSON.stringify(message)}\n`);
    }

    ask(message) {
      const id = ++this.nextId;
      const question = { ...message, id, answer: null };
      if (message.op !== 'resource') asked.push(question);
      return new Promise((resolve) => {
        this.pending.set(id, (answer) => {
          question.answer = answer;
          resolve(answer);
        });
        this.send({ ...message, id });
      });
    }

    async handle(m) {
      switch (m.op) {
        case 'hello':
          // A browser that cannot start is a runtime that cannot: the environment fails.
          return this.hello(m).catch((err) => {
            if (options.log) options.log(`stand-in: the browser did not start: ${err.message}`);
            this.send({ op: 'failed' });
          });
        case 'controller': return this.controller();
        case 'answer': case 'response': {
          const resolve = this.pending.get(m.id);
          this.pending.delete(m.id);
          if (resolve) resolve(m);
          return undefined;
        }
        case 'addScript':
          await this.context.addInitScript(m.source);
          this.send({ op: 'scriptAdded', id: m.id });
          return undefined;
        case 'filter': {
          const origin = /^([a-z][a-z0-9+.-]*:\/\/[^/]+)/i.exec(m.uri);
          if (origin) this.translation.add(origin[1]);
          return undefined;
        }
        case 'navigate':
          this.lastUrl = this.translation.toPage(m.uri);
          this.page.goto(this.lastUrl).catch(() => {});
          return undefined;
        case 'reload': return this.reload();
        case 'post':
          await this.deliver(m.json);
          return undefined;
        case 'bounds':
          this.bounds = { width: Math.max(1, m.width), height: Math.max(1, m.height) };
          if (this.page) await this.page.setViewportSize(this.bounds).catch(() => {});
          return undefined;
        case 'visible':
          this.visible = m.value;
          await this.applyVisibility();
          return undefined;
        case 'close': return this.end();
        default: return undefined;
      }
    }

    async hello(m) {
      const opts = m.options || {};
      for (const s of opts.schemes || []) for (const o of s.allowedOrigins || []) this.translation.add(o);
      const key = m.userDataFolder || '';
      if (!profiles.has(key)) profiles.set(key, fs.mkdtempSync(path.join(os.tmpdir(), 'kesto-standin-profile-')));
      // One browser per profile at a time, as the runtime has it: the previous one (a program that
      // ended, a browser that was ended) lets go of it first.
      this.profileKey = key;
      for (const other of sessions) if (other !== this && other.profileKey === key && other.ending) await other.ending;
      // The page's origin has no address of its own here (the driver answers it), so Chromium's
      // local network checks would take it for a public site calling a loopback server; the
      // real web view's private origin is the app itself.
      const args = [...ARGS, '--disable-features=LocalNetworkAccessChecks,BlockInsecurePrivateNetworkRequests'];
      if (options.trustCertPem) args.push(`--ignore-certificate-errors-spki-list=${spkiHash(options.trustCertPem)}`);
      this.context = await chromium.launchPersistentContext(profiles.get(key), {
        executablePath: CHROMIUM, headless: true, args, locale: 'de-DE', viewport: { width: 1200, height: 800 },
      });
      this.context.setDefaultTimeout(60000);
      await this.context.exposeBinding(this.names.post, (source, payload) => this.fromPage(source, payload));
      await this.context.addInitScript(shimSource(this.names));
      await this.context.route('**/*', (route, request) => this.route(route, request));
      this.send({ op: 'ready', version: this.context.browser()?.version() || 'chromium' });
    }

    async controller() {
      this.page = this.context.pages()[0] || (await this.context.newPage());
      this.wire(this.page);
      this.send({ op: 'controllerReady' });
    }

    wire(page) {
      if (this.bounds) page.setViewportSize(this.bounds).catch(() => {});
      page.on('framenavigated', (frame) => {
        if (frame !== page.mainFrame() || page !== this.page) return;
        this.send({ op: 'source', uri: this.translation.toProgram(frame.url()) });
        if (!this.visible) this.applyVisibility().catch(() => {});
      });
      // NavigationCompleted: the top document has loaded (its load event).
      page.on('load', () => {
        if (page !== this.page) return;
        this.send({ op: 'navigationCompleted', success: true });
      });
      page.on('crash', () => {
        if (page !== this.page) return;
        this.crashed = true;
        this.send({ op: 'processFailed', kind: RENDER_PROCESS_EXITED });
      });
    }

    // A reload after the renderer died gets a new one; Chromium keeps no crashed tab usable.
    async reload() {
      if (!this.crashed) {
        await this.page.reload().catch(() => {});
        return;
      }
      const dead = this.page;
      this.crashed = false;
      this.making = true;
      this.page = await this.context.newPage();
      this.making = false;
      this.wire(this.page);
      dead.close().catch(() => {});
      if (this.lastUrl) this.page.goto(this.lastUrl).catch(() => {});
    }

    async applyVisibility() {
      if (!this.page) return;
      await this.page.evaluate(([name, v]) => window[name] && window[name](v), [this.names.visible, this.visible])
        .catch(() => {});
    }

    async deliver(json) {
      if (!this.page || this.crashed) return;
      await this.page.evaluate(([name, text]) => window[name] && window[name](text),
        [this.names.deliver, this.translation.textToPage(json)]).catch(() => {});
    }

    fromPage(source, payload) {
      // The web view's own message event hears the top document only; frames have their own.
      if (!this.page || source.page !== this.page || source.frame !== this.page.mainFrame()) return;
      const t = this.translation;
      const message = { op: 'message', source: t.toProgram(source.frame.url()), json: t.textToProgram(payload.json) };
      if (typeof payload.text === 'string') message.text = t.textToProgram(payload.text);
      this.send(message);
    }

    async route(route, request) {
      const url = request.url();
      let frame = null;
      try { frame = request.frame(); } catch { /* a worker's request */ }
      const t = this.translation;
      // A new window's first request comes before its frame exists.
      const page = frame ? frame.page() : null;
      if (request.isNavigationRequest() && page !== this.page) {
        const answer = await this.ask({ op: 'newWindow', uri: t.toProgram(url), user: true });
        if (answer.handled && !answer.newWindow) {
          // Refused: the window Chromium opens for it (now or in a moment) goes again.
          if (page) page.close().catch(() => {});
          else this.context.once('page', (popup) => { if (popup !== this.page && !this.making) popup.close().catch(() => {}); });
          await route.abort('aborted').catch(() => {});
          return;
        }
      } else if (request.isNavigationRequest()) {
        const answer = await this.ask({ op: 'navigationStarting', uri: t.toProgram(url),
          frame: frame !== page.mainFrame(), redirected: !!request.redirectedFrom(), navigationId: this.nextId + 1 });
        if (answer.cancel) {
          await route.abort('aborted').catch(() => {});
          return;
        }
      }
      if (!t.isMapped(url)) {
        await route.continue().catch(() => {});
        return;
      }
      // A page whose scripts do not load (a test's fault): it loads, and asks the program nothing.
      if (scriptsBlocked && request.resourceType() === 'script') {
        await route.abort('blockedbyclient').catch(() => {});
        return;
      }
      const answer = await this.ask({ op: 'resource', uri: t.toProgram(url), method: request.method(),
        headers: request.headers() });
      if (answer.none) {
        await route.abort('failed').catch(() => {});
        return;
      }
      const headers = {};
      for (const [name, value] of answer.headers) {
        const key = name.toLowerCase();
        headers[key] = key in headers ? `${headers[key]}, ${value}` : value;
      }
      await route.fulfill({ status: answer.status, headers, body: Buffer.from(answer.body, 'base64') }).catch(() => {});
    }

    end() {
      if (!this.ending) {
        this.ending = (async () => {
          if (!this.socket.destroyed) this.socket.end();
          if (this.context) await this.context.close().catch(() => {});
          sessions.delete(this);
        })();
      }
      return this.ending;
    }
  }

  return {
    address: `127.0.0.1:${server.address().port}`,
    messages,
    faults,
    asked,
    page: () => (current && current.page) || null,
    // While set, the private origin's scripts fail to load.
    blockScripts(on) { scriptsBlocked = on; },
    // The browser profiles, one per user data folder: the page storage of the program.
    profiles: () => [...profiles.values()],
    session: () => current,
    until(what, fn, timeoutMs = 120000) {
      return new Promise((resolveOuter, reject) => {
        let resolve = resolveOuter;
        let timer = null;
        const check = async () => {
          let value;
          try { value = await fn(); } catch { value = null; }
          if (value) {
            waiters.delete(check);
            clearTimeout(timer);
            resolve(value);
          }
        };
        // Checked on every message of the engine and, for states outside it, now and then.
        waiters.add(check);
        const poll = setInterval(check, 250);
        timer = setTimeout(() => {
          waiters.delete(check);
          clearInterval(poll);
          reject(new Error(`timed out waiting for ${what}`));
        }, timeoutMs);
        const done = resolve;
        resolve = (v) => { clearInterval(poll); done(v); };
        check();
      });
    },
    // Chromium's renderer of the page dies, as after a crash.
    async crashRenderer() {
      const cdp = await current.context.newCDPSession(current.page);
      await cdp.send('Page.crash').catch(() => {});
    },
    // The browser process ends (a driver reset, an update): the engine DLL sees its connection go.
    async endBrowser() {
      const session = current;
      session.socket.destroy();
      await session.end();
    },
    async close() {
      for (const s of [...sessions]) await s.end();
      // Wine sometimes keeps the socket of a program it has ended open (its server holds the
      // socket, and the process is gone without closing it): the server would wait for it forever.
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
      for (const dir of profiles.values()) fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

module.exports = { startEngine };
