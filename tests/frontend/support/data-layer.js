'use strict';
// Loads the data-layer scripts into a fresh vm context with small fakes: local storage with a
// quota, a scripted fetch, a controllable clock, the bridge global and the window events.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { webcrypto } = require('node:crypto');

const FRONTEND = path.resolve(__dirname, '..', '..', '..', 'frontend');
const VALUES = {
  '@KESTO_API_BASE@': 'https://api.test',
  '@KESTO_SIGNIN_ORIGIN@': 'https://signin.test',
  '@KESTO_CALLBACK_SCHEME@': 'kesto',
};
const ORDER = ['config', 'native', 'offline', 'auth', 'store'];

class QuotaStorage {
  constructor(quota = Infinity) {
    this.map = new Map();
    this.quota = quota;
    this.writes = [];
  }
  size() {
    let n = 0;
    for (const [k, v] of this.map) n += k.length + v.length;
    return n;
  }
  getItem(k) { return this.map.has(String(k)) ? this.map.get(String(k)) : null; }
  setItem(k, v) {
    const key = String(k);
    const value = String(v);
    const old = this.map.has(key) ? key.length + this.map.get(key).length : 0;
    if (this.size() - old + key.length + value.length > this.quota) {
      const err = new Error(`Setting the value of '${key}' exceeded the quota.`);
      err.name = 'QuotaExceededError';
      throw err;
    }
    this.map.set(key, value);
    this.writes.push([key, value]);
  }
  removeItem(k) { this.map.delete(String(k)); }
  clear() { this.map.clear(); }
  key(i) { return [...this.map.keys()][i] ?? null; }
  get length() { return this.map.size; }
  dump() { return [...this.map].map(([k, v]) => `${k}=${v}`).join('\n'); }
}

// A fetch answering from `handler(req)`; req: { url, path, method, headers, body, json }.
// The handler returns { status, body (object → JSON, string → raw), headers } or throws
// (a network failure), or returns a promise of either.
function scriptedFetch(apiBase, handler) {
  const requests = [];
  const fetch = async (url, init = {}) => {
    const u = new URL(url);
    const headers = {};
    for (const [k, v] of Object.entries(init.headers || {})) headers[k.toLowerCase()] = v;
    let json = null;
    try { json = init.body ? JSON.parse(init.body) : null; } catch { json = null; }
    const req = { url, path: url.startsWith(apiBase) ? url.slice(apiBase.length) : url, method: init.method || 'GET',
      headers, body: init.body ?? null, json, init, pathname: u.pathname, query: u.searchParams };
    requests.push(req);
    const answer = (await fetch.handler(req)) || { status: 200, body: {} };
    const status = answer.status ?? 200;
    let body = answer.body === undefined ? null : answer.body;
    if (body !== null && typeof body !== 'string') body = JSON.stringify(body);
    if (status === 204) body = null;
    return new Response(body, { status, headers: answer.headers || {} });
  };
  fetch.handler = handler || (() => ({ status: 404, body: { message: 'Nicht gefunden.' } }));
  fetch.requests = requests;
  return fetch;
}

// setTimeout/Date.now under the test's control.
function fakeClock(start = Date.UTC(2026, 0, 1)) {
  const clock = { now: start, timers: new Map(), next: 1 };
  clock.setTimeout = (fn, ms = 0) => {
    const id = clock.next++;
    clock.timers.set(id, { at: clock.now + Number(ms), fn });
    return id;
  };
  clock.clearTimeout = (id) => { clock.timers.delete(id); };
  clock.advance = (ms) => {
    const until = clock.now + ms;
    for (;;) {
      const due = [...clock.timers].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      clock.timers.delete(due[0]);
      clock.now = due[1].at;
      due[1].fn();
    }
    clock.now = until;
  };
  return clock;
}

// The bridge global with a session store whose answers the test may hold back.
function fakeBridge(options = {}) {
  const host = {
    session: options.session ?? null,
    log: [],
    opened: [],
    clipboard: null,
    linkHandlers: [],
    holdReads: false,
    holdWrites: false,
    held: [],
    failWrite: null,
    readError: options.readError || null,
    subscribeError: options.subscribeError || null,
  };
  const settle = (fn) => new Promise((resolve, reject) => {
    const run = () => { try { resolve(fn()); } catch (e) { reject(e); } };
    if ((fn.kind === 'read' && host.holdReads) || (fn.kind === 'write' && host.holdWrites)) host.held.push(run);
    else run();
  });
  host.release = () => { const all = host.held.splice(0); all.forEach((r) => r()); return all.length; };
  host.releaseOne = () => { const r = host.held.shift(); if (r) r(); return Boolean(r); };
  host.kestoHost = {
    invoke(command, args) {
      host.log.push({ command, args });
      if (command === 'read_session') {
        const fn = () => {
          if (host.readError) throw new Error(host.readError);
          return host.session;
        };
        fn.kind = 'read';
        return settle(fn);
      }
      if (command === 'write_session') {
        const fn = () => {
          if (host.failWrite) throw new Error(host.failWrite);
          host.session = args.token ?? null;
          return null;
        };
        fn.kind = 'write';
        return settle(fn);
      }
      return Promise.reject(new Error('unknown command'));
    },
    listen: () => Promise.resolve(() => {}),
    emit: () => Promise.resolve(),
    openUrl(url) {
      host.opened.push(url);
      return options.openUrlError ? Promise.reject(new Error(options.openUrlError)) : Promise.resolve();
    },
    writeText(text) { host.clipboard = text; return Promise.resolve(); },
    deepLink: {
      current: () => Promise.resolve(null),
      onOpenUrl(handler) {
        if (host.subscribeError) return Promise.reject(new Error(host.subscribeError));
        host.linkHandlers.push(handler);
        return Promise.resolve(() => {});
      },
    },
  };
  host.deliver = (urls) => host.linkHandlers.forEach((h) => h(urls));
  return host;
}

/**
 * load({ scripts, fetch, storage, clock, bridge, online, values, random }) → env
 * env: { ctx, g (the page's globals), storage, fetch, clock, bridge, events, navigator }
 */
function load(options = {}) {
  const values = { ...VALUES, ...(options.values || {}) };
  const storage = options.storage || new QuotaStorage(options.quota);
  const fetch = options.fetch || scriptedFetch(values['@KESTO_API_BASE@'].replace(/\/$/, ''), options.handler);
  const clock = options.clock || fakeClock();
  const bridge = options.bridge || fakeBridge(options.bridgeOptions);
  const target = new EventTarget();
  const events = [];
  const navigator = { onLine: options.online !== false };
  const crypto = {
    getRandomValues: (arr) => {
      if (options.random) return options.random(arr);
      return webcrypto.getRandomValues(arr);
    },
    subtle: webcrypto.subtle,
    randomUUID: () => webcrypto.randomUUID(),
  };
  const sandbox = {
    localStorage: storage,
    fetch,
    Response,
    Headers,
    crypto,
    navigator,
    TextEncoder,
    btoa,
    atob,
    structuredClone,
    AbortSignal,
    URL,
    URLSearchParams,
    Event,
    CustomEvent,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    addEventListener: target.addEventListener.bind(target),
    removeEventListener: target.removeEventListener.bind(target),
    dispatchEvent: (ev) => {
      events.push({ type: ev.type, detail: ev.detail === undefined ? undefined : JSON.parse(JSON.stringify(ev.detail ?? null)) });
      return target.dispatchEvent(ev);
    },
  };
  if (options.bridge !== false) sandbox.kestoHost = bridge.kestoHost;
  const ctx = vm.createContext(sandbox);
  vm.runInContext('globalThis.window = globalThis;', ctx);
  vm.runInContext(`Date.now = () => __clockNow();`, Object.assign(ctx, { __clockNow: () => clock.now }));
  for (const name of options.scripts || ORDER) {
    let source = fs.readFileSync(path.join(FRONTEND, `${name}.js`), 'utf8');
    for (const [k, v] of Object.entries(values)) source = source.split(k).join(v);
    vm.runInContext(source, ctx, { filename: `${name}.js` });
  }
  return { ctx, g: ctx, storage, fetch, clock, bridge, events, navigator, values };
}

/**
 * storedRecord(items, id, apiBase) → null or { user, queue, steps, hasSnapshot, data }: the stored
 * offline record of user `id` in `items` (a Map or an object of the stored texts), with `data` the
 * list a new start shows, as the offline module reads it back in a fresh page.
 */
function storedRecord(items, id, apiBase = VALUES['@KESTO_API_BASE@']) {
  const head = (items instanceof Map ? items.get.bind(items) : (k) => items[k])(`kesto:offline:v1:${apiBase}:${id}`);
  if (head == null) return null;
  const storage = new QuotaStorage();
  for (const [k, v] of items instanceof Map ? items : Object.entries(items)) storage.map.set(k, v);
  const env = load({ scripts: ['config', 'offline'], storage, values: { '@KESTO_API_BASE@': apiBase } });
  const O = env.g.KestoOffline;
  const raw = JSON.parse(head);
  O.activate({ id, username: raw.user && raw.user.username });
  return plain({ ...raw, data: O.snapshot() });
}

// A plain copy in this realm (objects from the vm context carry its prototypes).
const plain = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
// Lets pending promise reactions run.
const tick = async (n = 10) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };

// Waits (real time) until `cond()` is true; crypto digests finish off the main thread. The limit
// only ends a wait that would never end: a busy machine may take seconds over a digest.
async function until(cond, ms = 60000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 2));
  }
}

module.exports = {
  storedRecord, until, load, QuotaStorage, scriptedFetch, fakeClock, fakeBridge, plain, tick, VALUES };
