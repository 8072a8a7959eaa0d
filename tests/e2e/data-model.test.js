'use strict';
// The data layer against a model of what its users did. Two devices of one user run the real
// store and offline scripts (in node, each page in its own context with its own storage) against
// the reference server over HTTPS. A seeded random sequence of user actions (create, edit,
// favourite, move and delete of entries and folders, refresh, restart, sign-out and sign-in,
// discarding after a conflict) runs with faults between any two steps: the network down, the
// answer of a change lost after the server applied it, a restart of the page while a change is
// on its way, a slow list answer overtaken by a newer one or by a sign-out.
//
// The model keeps what the server must hold and, per device, the changes the user made and the
// version of each record the user saw. Every change the server is sent is matched to the user's
// changes it carries, and its outcome (applied, conflict, refused) must be the one the model
// predicts from the versions the user saw; every list the server sends must equal the model;
// every conflict must reach the user as the status message; after the sequence, with the
// network back and conflicts discarded, every change is on the server (or was discarded by its
// user after being told), and each device's list and offline copy equal the server's list.
//
// A failing sequence prints its seed. KESTO_MODEL_SEQUENCES (default 200) sets how many seeds
// from 1 up run, KESTO_MODEL_FIRST_SEED where they start; FIXED_SEEDS below always run. The run
// stops after KESTO_MODEL_MAX_FAILURES (default 3) failing seeds; KESTO_MODEL_DEBUG=1 prints every
// request and the whole failure.
const test = require('node:test');
const assert = require('node:assert/strict');
const https = require('node:https');
const crypto = require('node:crypto');
const { load, fakeBridge, QuotaStorage, storedRecord } = require('../frontend/support/data-layer');
const { startTestServer } = require('./server-support');
const { readResponse } = require('./support/https');

// Seeds of sequences that once failed; they stay as fixed cases.
const FIXED_SEEDS = [17, 67, 94, 120, 1093, 2143];
const SEQUENCES = Number(process.env.KESTO_MODEL_SEQUENCES || 200);
const FIRST_SEED = Number(process.env.KESTO_MODEL_FIRST_SEED || 1);
const STEPS = 24;

function random(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  next.pick = (items) => items[Math.floor(next() * items.length)];
  next.chance = (p) => next() < p;
  return next;
}

// HTTPS to the reference server on kept-alive connections, each pinned to the server's own certificate.
function pinnedTransport(certPem) {
  const pinned = new crypto.X509Certificate(certPem).raw;
  const agent = new https.Agent({ keepAlive: true, maxSockets: 8, maxCachedSessions: 0, rejectUnauthorized: false });
  const checked = new WeakSet();
  // A kept-alive socket the server closed as idle just as a request went out on it fails with
  // ECONNRESET before the server read anything; browsers send such a request again, and so does this.
  const send = (url, options, retried = false) => new Promise((resolve, reject) => {
    const { method, headers, body } = options;
    const u = new URL(url);
    const req = https.request({
      hostname: u.hostname, port: u.port, path: u.pathname + u.search, method, agent,
      headers: body == null ? headers : { ...headers, 'Content-Length': Buffer.byteLength(body) },
    }, (res) => readResponse(res).then(resolve, reject));
    req.setTimeout(60000, () => req.destroy(new Error(`timeout: ${method} ${url}`)));
    req.on('error', (err) => {
      if (!retried && req.reusedSocket && err.code === 'ECONNRESET') resolve(send(url, options, true));
      else reject(err);
    });
    req.on('socket', (socket) => {
      const go = () => {
        if (body != null) req.write(body);
        req.end();
      };
      if (checked.has(socket)) return go();
      socket.once('secureConnect', () => {
        const peer = socket.getPeerCertificate();
        if (!peer || !peer.raw || !peer.raw.equals(pinned)) return req.destroy(new Error('unexpected certificate'));
        checked.add(socket);
        go();
      });
    });
  });
  send.close = () => agent.destroy();
  return send;
}

const key = (kind, id) => `${kind}:${id}`;
// A network failure as the web view reports it, made by this test.
const cut = () => Object.assign(new TypeError('Failed to fetch'), { injected: true });
const ENTRY_FIELDS = ['title', 'folderId', 'favorite'];
const FOLDER_FIELDS = ['name', 'parentId'];
const fieldsOf = (kind) => (kind === 'entry' ? ENTRY_FIELDS : FOLDER_FIELDS);
const failure = (message) => Object.assign(new Error(message), { modelFailure: true });

// A list reduced to what the model knows: kind:id → fields and version.
function reduce(list) {
  const out = {};
  for (const e of list.entries) out[key('entry', e.id)] = { title: e.title, folderId: e.folderId ?? null, favorite: e.favorite === true, version: e.syncVersion };
  for (const f of list.folders) out[key('folder', f.id)] = { name: f.name, parentId: f.parentId ?? null, version: f.syncVersion };
  return out;
}

class Model {
  constructor() {
    this.server = new Map(); // kind:id → { kind, id, fields…, version }
    this.bindings = new Map(); // operationId → { device, ops, outcome, after }
  }

  reduced() {
    const out = {};
    for (const [k, r] of this.server) {
      const v = { version: r.version };
      for (const f of fieldsOf(r.kind)) v[f] = r[f];
      out[k] = v;
    }
    return out;
  }

  // The user on `device` made a change. Returns the model's record of it. `queue`: the
  // operations the device held queued just before (which of them it had started to send).
  change(device, op, queue) {
    const pending = device.ops.filter((o) => o.kind === op.kind && o.id !== null && o.id === op.id && ['unbound', 'bound', 'applied'].includes(o.state));
    const last = pending.at(-1);
    let base;
    if (op.create) base = null;
    else if (last) base = last.state === 'applied' ? last.after : 'chain';
    else base = device.seen.has(key(op.kind, op.id)) ? device.seen.get(key(op.kind, op.id)) : 'unseen';
    const made = { ...op, base, state: 'unbound', device: device.name, step: device.run.step };
    const queued = queue.filter((q) => q.kind === op.kind && q.id === op.id);
    const unsent = new Set(queue.filter((q) => !q.attempted).map((q) => q.operationId));
    if (op.action === 'delete' && pending.length && pending.every((o) => o.state === 'unbound') && pending[0].create
      && queued.length === 1 && !queued[0].attempted) {
      // Created here and never sent: nothing of it need reach the server.
      for (const o of pending) o.state = 'dropped';
      made.state = 'dropped';
      if (op.kind === 'folder') {
        const parent = pending[0].content.parentId;
        for (const o of device.ops) {
          if (o.state !== 'unbound' || !o.content || !unsent.has(o.opId)) continue;
          if (o.kind === 'entry' && o.content.folderId === op.id) o.content = { ...o.content, folderId: parent };
          if (o.kind === 'folder' && o.content.parentId === op.id) o.content = { ...o.content, parentId: parent };
        }
      }
    }
    device.ops.push(made);
    return made;
  }

  // What the user's changes `ops` amount to, as one operation.
  static merged(ops) {
    let action = null;
    let content = null;
    for (const o of ops) {
      if (o.action === 'put') {
        action = 'put';
        content = { ...o.content };
      } else if (o.action === 'favorite') {
        if (action === 'put') content.favorite = o.content.favorite;
        else {
          action = 'favorite';
          content = { favorite: o.content.favorite };
        }
      } else {
        action = 'delete';
        content = null;
      }
    }
    return { action, content };
  }

  static matches(wire, merged) {
    if (wire.action !== merged.action) return false;
    if (merged.action === 'delete') return true;
    if (merged.action === 'favorite') return (wire.value && wire.value.favorite) === merged.content.favorite;
    return fieldsOf(wire.kind).every((f) => (wire.value[f] ?? null) === (merged.content[f] ?? null));
  }

  // A change is on its way: bind it to the user's changes it carries. Changes of earlier steps
  // know the queued operation they went into; one of this step went into this operation if it
  // was never sent before (an operation not yet sent takes later changes of its record in).
  attempt(device, wire) {
    if (this.bindings.has(wire.operationId)) return;
    const mine = (o) => o.state === 'unbound' && o.kind === wire.kind && (o.id === wire.id
      || (o.id === null && o.create && wire.action === 'put' && o.content[o.kind === 'entry' ? 'title' : 'name'] === (wire.value || {})[o.kind === 'entry' ? 'title' : 'name']));
    const pre = device.ops.filter((o) => mine(o) && o.opId === wire.operationId);
    const fresh = device.ops.filter((o) => mine(o) && o.opId === undefined);
    const choices = pre.length ? [[...pre, ...fresh], pre] : fresh.map((_, i) => fresh.slice(0, fresh.length - i));
    for (const ops of choices) {
      if (!ops.length || !Model.matches(wire, Model.merged(ops))) continue;
      for (const o of ops) {
        o.state = 'bound';
        o.id = wire.id;
        o.opId = wire.operationId;
      }
      this.bindings.set(wire.operationId, { device: device.name, ops, outcome: null });
      return;
    }
    throw failure(`${device.name} sent ${JSON.stringify(wire)}, which no change of its user explains`
      + ` (its changes of the record: ${JSON.stringify(device.ops.filter((o) => o.id === wire.id || o.id === null).map((o) => [o.action, o.state, o.step, o.opId, o.content]))})`);
  }

  predict(binding, wire) {
    const head = binding.ops[0];
    const { action, content } = Model.merged(binding.ops);
    const rec = this.server.get(key(wire.kind, wire.id));
    if (head.base === 'chain' || head.base === 'unseen') {
      throw failure(`internal: ${wire.operationId} has no known base (${head.base})`);
    }
    const refsExist = () => {
      const ref = wire.kind === 'entry' ? content.folderId : content.parentId;
      return ref == null || this.server.has(key('folder', ref));
    };
    if (action === 'put') {
      if (!rec) return head.base === null ? (refsExist() ? 'ok' : 'refused') : 'conflict';
      if (head.base === null || head.base !== rec.version) return 'conflict';
      return refsExist() ? 'ok' : 'refused';
    }
    if (action === 'favorite') {
      if (!rec) return 'conflict';
      return head.base !== rec.version ? 'conflict' : 'ok';
    }
    if (!rec) return 'ok';
    return head.base !== null && head.base !== rec.version ? 'conflict' : 'ok';
  }

  apply(binding, wire, answer) {
    const { action, content } = Model.merged(binding.ops);
    const k = key(wire.kind, wire.id);
    const rec = this.server.get(k);
    if (action === 'put') {
      const next = { ...(rec || { kind: wire.kind, id: wire.id, favorite: false }), ...content, version: answer.syncVersion };
      if (wire.kind === 'folder') delete next.favorite;
      if (rec && !(answer.syncVersion > rec.version)) throw failure(`${k}: version ${answer.syncVersion} after ${rec.version}`);
      this.server.set(k, next);
      return answer.syncVersion;
    }
    if (action === 'favorite') {
      rec.favorite = content.favorite;
      return rec.version;
    }
    if (rec) {
      this.server.delete(k);
      if (wire.kind === 'folder') {
        for (const r of this.server.values()) {
          if (r.kind === 'entry' && r.folderId === wire.id) r.folderId = rec.parentId;
          if (r.kind === 'folder' && r.parentId === wire.id) r.parentId = rec.parentId;
        }
      }
    }
    return null;
  }

  // The server answered a change; `delivered`: the answer reached the page.
  answered(device, wire, res, delivered) {
    const binding = this.bindings.get(wire.operationId);
    if (!binding) throw failure(`internal: answer to unbound ${wire.operationId}`);
    const outcome = res.status === 200 ? 'ok' : res.status === 409 ? 'conflict' : 'refused';
    // An operation the server applied is answered alike when sent again; one it turned down is
    // judged again (the record may have been deleted in between).
    if (binding.outcome !== 'ok') {
      const expected = this.predict(binding, wire);
      if (expected !== outcome) {
        throw failure(`${device.name}: ${wire.action} of ${wire.kind} ${wire.id} (expectedVersion ${JSON.stringify(wire.expectedVersion)}) `
          + `was answered ${res.status} ${res.text}, the model expected ${expected} `
          + `(made against ${binding.ops[0].base}, server at ${JSON.stringify(this.server.get(key(wire.kind, wire.id)) || null)})`);
      }
      binding.outcome = outcome;
      if (outcome === 'ok') {
        binding.after = this.apply(binding, wire, res.json);
        for (const o of binding.ops) {
          o.state = 'applied';
          o.after = binding.after;
        }
        // The next change of this record was made on top of this one.
        const next = device.ops.find((o) => o.kind === wire.kind && o.id === wire.id && o.base === 'chain' && o.state === 'unbound');
        if (next) next.base = binding.after;
      }
    } else if (outcome !== 'ok') {
      throw failure(`${wire.operationId} sent again was answered ${res.status}, the first time it was applied`);
    }
    if (!delivered) return;
    if (outcome === 'ok') {
      for (const o of binding.ops) o.state = 'confirmed';
      const k = key(wire.kind, wire.id);
      if (binding.after === null) device.seen.delete(k);
      else device.seen.set(k, binding.after);
      device.told = null;
    } else {
      device.told = res.json && res.json.message;
      device.toldStep = device.run.step;
      if (outcome === 'conflict') assert.match(device.told, /Konflikt/);
    }
  }
}

class Device {
  constructor(run, name) {
    this.run = run;
    this.name = name;
    this.storage = new QuotaStorage();
    this.ops = [];
    this.seen = new Map();
    this.page = 0;
    this.list = null;
    this.signedIn = false;
    this.down = false;
    this.loseNextSync = false;
    this.holdNextSync = null;
    this.holdNextList = null;
    this.told = null;
  }

  get store() { return this.env.g.KestoStore; }

  async signIn() {
    const s = await this.run.server.session(this.run.username);
    this.bridge = fakeBridge({ session: s.token });
    this.signedIn = true;
    this.boot();
  }

  boot() {
    const page = ++this.page;
    this.listRequests = 0;
    this.list = null;
    this.env = load({
      storage: this.storage,
      bridge: this.bridge,
      fetch: (url, init) => this.fetch(page, url, init),
      values: { '@KESTO_API_BASE@': this.run.server.apiBase },
      online: !this.down,
    });
  }

  setDown(down) {
    this.down = down;
    this.env.navigator.onLine = !(down && this.run.rng.chance(0.5));
  }

  // The page sees any failure of the wire as a network failure; a failed check is kept for the
  // step to throw.
  async fetch(page, url, init = {}) {
    try {
      return await this.wire(page, url, init);
    } catch (err) {
      if (!err.injected && !this.run.failure) this.run.failure = err;
      throw cut();
    }
  }

  async wire(page, url, init) {
    const method = String(init.method || 'GET').toUpperCase();
    const path = new URL(url).pathname;
    const sync = method === 'POST' && path === '/kesto/sync' ? JSON.parse(init.body) : null;
    const listing = method === 'GET' && path === '/kesto';
    if (process.env.KESTO_MODEL_DEBUG && (sync || path !== '/me')) console.log(`step ${this.run.step} ${this.name} page ${page}/${this.page} ${method} ${path} ${sync ? `${sync.operationId.slice(0, 8)} ${sync.action} ${sync.id.slice(0, 8)} v${sync.expectedVersion} ${JSON.stringify(sync.value || {})}` : ''}`);
    if (sync) this.run.model.attempt(this, sync);
    if (this.down || page !== this.page) throw cut();
    const hold = sync && this.holdNextSync;
    if (hold) this.holdNextSync = null;
    if (hold && !hold.reachServer) {
      hold.arrived();
      return new Promise(() => {}); // the page ends before its request leaves
    }
    const seq = listing ? ++this.listRequests : 0;
    const res = await this.run.send(url, { method, headers: init.headers || {}, body: init.body ?? null });
    const lost = Boolean(sync && this.loseNextSync);
    if (sync) {
      this.loseNextSync = false;
      this.run.model.answered(this, sync, res, !hold && !lost);
    }
    let snapshot = null;
    if (listing && res.status === 200) {
      snapshot = reduce(res.json);
      assert.deepEqual(snapshot, this.run.model.reduced(), `${this.name}: the server's list differs from the model`);
    }
    if (hold) {
      hold.arrived();
      return new Promise(() => {}); // the page ends while the answer is on its way
    }
    if (lost) throw cut();
    if (listing && this.holdNextList) {
      const held = this.holdNextList;
      this.holdNextList = null;
      held.arrived();
      await held.released;
      if (page !== this.page) throw cut();
    }
    // The page takes only the newest list it asked for.
    if (snapshot && seq === this.listRequests && this.signedIn) {
      this.seen = new Map(Object.entries(snapshot).map(([k, v]) => [k, v.version]));
    }
    const headers = {};
    if (res.headers['x-kesto-session']) headers['x-kesto-session'] = res.headers['x-kesto-session'];
    return new Response(res.status === 204 ? null : res.text, { status: res.status, headers });
  }
}

const gate = () => {
  let open;
  const promise = new Promise((resolve) => { open = resolve; });
  return { promise, open };
};

async function refresh(d) {
  try {
    const user = await d.store.user();
    if (!user) return;
    d.list = await d.store.load();
  } catch (err) {
    if (!(err && (err.transport || err.sessionEnded || err.name === 'TypeError'))) throw err;
  }
}

// Runs a change on `d`, with the model told first (the change may go out inside the call).
function queueOf(d) {
  const stored = storedRecord(d.storage.map, d.run.userId, d.run.server.apiBase);
  return stored ? stored.queue : [];
}

async function change(d, op, call) {
  const made = d.run.model.change(d, op, op.action === 'delete' ? queueOf(d) : []);
  try {
    d.list = await call();
  } catch (err) {
    if (err && err.modelFailure) throw err;
    // Refused before it was queued: the user was told, nothing was made.
    if (made.state !== 'unbound' && made.state !== 'dropped') throw err;
    made.state = 'refused';
    return;
  }
  if (made.create && made.id === null) {
    const name = op.kind === 'entry' ? op.content.title : op.content.name;
    const found = (op.kind === 'entry' ? d.list.entries : d.list.folders).find((r) => (r.title ?? r.name) === name);
    assert.ok(found, `${d.name}: the created ${op.kind} "${name}" is not in the list`);
    made.id = found.id;
  }
  if (made.state === 'unbound') {
    // Still queued: note which queued operation took it in.
    const queued = queueOf(d).filter((q) => q.kind === made.kind && q.id === made.id).at(-1);
    assert.ok(queued, `${d.name}: the change (${made.action} ${made.kind} ${made.id}) is neither sent nor queued`);
    for (const o of d.ops) if (o.state === 'unbound' && o.opId === undefined && o.kind === made.kind && o.id === made.id) o.opId = queued.operationId;
  }
}

// A conflict (or refusal) the page was told of in this step is what its status says.
function checkTold(d) {
  if (!d.told || d.toldStep !== d.run.step) return;
  const status = d.store.offlineStatus();
  assert.equal(status.message, d.told, `${d.name}: the conflict did not reach the user (${JSON.stringify(status)})`);
  assert.ok(status.pending > 0, `${d.name}: a conflicting change left the queue`);
}

const ACTIONS = [
  ['refresh', 3], ['createEntry', 3], ['editEntry', 3], ['moveEntry', 2], ['favorite', 3], ['deleteEntry', 2],
  ['createFolder', 2], ['renameFolder', 2], ['deleteFolder', 1], ['restart', 1], ['signOut', 0.5], ['discard', 2],
  ['network', 2], ['loseAnswer', 2], ['slowList', 1.5], ['restartInFlush', 1],
];

async function act(run, d, name) {
  const rng = run.rng;
  if (!d.signedIn) return d.signIn().then(() => refresh(d));
  if (!d.list) return refresh(d);
  const n = ++run.names;
  const entries = d.list.entries;
  const folders = d.list.folders;
  const folderOrNull = () => (folders.length && rng.chance(0.7) ? rng.pick(folders).id : null);
  switch (name) {
    case 'refresh': return refresh(d);
    case 'createEntry': {
      const content = { title: `E${n}`, folderId: folderOrNull(), favorite: false };
      return change(d, { kind: 'entry', action: 'put', id: null, create: true, content },
        () => d.store.saveEntry({ type: 'text', text: 'x', secret: false, ...content }));
    }
    case 'editEntry':
    case 'moveEntry': {
      if (!entries.length) return undefined;
      const e = rng.pick(entries);
      const content = { title: name === 'editEntry' ? `E${n}` : e.title, folderId: name === 'moveEntry' ? folderOrNull() : e.folderId ?? null, favorite: e.favorite === true };
      return change(d, { kind: 'entry', action: 'put', id: e.id, content }, () => d.store.saveEntry({ ...e, ...content }));
    }
    case 'favorite': {
      if (!entries.length) return undefined;
      const e = rng.pick(entries);
      const content = { favorite: !e.favorite };
      return change(d, { kind: 'entry', action: 'favorite', id: e.id, content }, () => d.store.favorite(e.id, content.favorite));
    }
    case 'deleteEntry': {
      if (!entries.length) return undefined;
      const e = rng.pick(entries);
      return change(d, { kind: 'entry', action: 'delete', id: e.id }, () => d.store.deleteEntry(e.id));
    }
    case 'createFolder': {
      const content = { name: `F${n}`, parentId: folderOrNull() };
      return change(d, { kind: 'folder', action: 'put', id: null, create: true, content },
        () => d.store.createFolder({ ...content, icon: null, iconBackground: '#336699' }));
    }
    case 'renameFolder': {
      if (!folders.length) return undefined;
      const f = rng.pick(folders);
      const content = { name: `F${n}`, parentId: f.parentId ?? null };
      return change(d, { kind: 'folder', action: 'put', id: f.id, content },
        () => d.store.updateFolder({ id: f.id, ...content, icon: f.icon ?? null, iconBackground: f.iconBackground || '#336699' }));
    }
    case 'deleteFolder': {
      if (!folders.length) return undefined;
      const f = rng.pick(folders);
      return change(d, { kind: 'folder', action: 'delete', id: f.id }, () => d.store.deleteFolder(f.id));
    }
    case 'restart':
      d.boot();
      return refresh(d);
    case 'signOut':
      return signOut(d);
    case 'discard':
      if (!d.told) return refresh(d);
      return discard(d);
    case 'network':
      d.setDown(!d.down);
      return undefined;
    case 'loseAnswer':
      d.loseNextSync = true;
      return undefined;
    case 'slowList':
      return slowList(run, d);
    case 'restartInFlush':
      return restartInFlush(run, d);
    default:
      throw new Error(name);
  }
}

async function signOut(d) {
  try {
    await d.store.logout();
  } catch (err) {
    if (!(err && (err.transport || err.name === 'TypeError'))) throw err;
  }
  // Whatever was not sent is gone with the sign-out: the user chose so. What the server applied
  // without the page hearing of it stays on the server, and the page no longer waits for it.
  for (const o of d.ops) {
    if (o.state === 'unbound' || o.state === 'bound') o.state = 'signed-out';
    if (o.state === 'applied') o.state = 'confirmed';
  }
  d.seen = new Map();
  d.signedIn = false;
  d.list = null;
  d.told = null;
  assert.deepEqual([...d.storage.map.keys()].filter((k) => k.startsWith('kesto:offline:')), [], `${d.name}: the offline copy outlived the sign-out`);
}

async function discard(d) {
  try {
    d.list = await d.store.discardPending();
  } catch (err) {
    if (!(err && (err.transport || err.name === 'TypeError'))) throw err;
    return;
  }
  for (const o of d.ops) {
    if (o.state === 'unbound' || o.state === 'bound') o.state = 'discarded';
    if (o.state === 'applied') o.state = 'confirmed';
  }
  d.told = null;
}

// A list held on its way while the user goes on (or signs out); then it arrives.
async function slowList(run, d) {
  const arrived = gate();
  const released = gate();
  d.holdNextList = { arrived: arrived.open, released: released.promise };
  let settled = false;
  const late = refresh(d).finally(() => { settled = true; });
  await Promise.race([arrived.promise, late]);
  if (settled) {
    d.holdNextList = null;
    return;
  }
  const signingOut = run.rng.chance(0.3);
  if (signingOut) await signOut(d);
  else await act(run, d, run.rng.pick(['createEntry', 'editEntry', 'deleteEntry', 'favorite', 'refresh']));
  checkTold(d);
  released.open();
  await late;
  if (signingOut) {
    assert.deepEqual([...d.storage.map.keys()].filter((k) => k.startsWith('kesto:offline:')), [], `${d.name}: a list after the sign-out was stored`);
    assert.equal(d.list, null);
  }
}

// The page ends while a change is on its way (it left or not); a new page starts from storage.
async function restartInFlush(run, d) {
  if (!d.store.offlineStatus().pending || d.down) return refresh(d);
  const arrived = gate();
  d.holdNextSync = { reachServer: run.rng.chance(0.5), arrived: arrived.open };
  let settled = false;
  const flushing = refresh(d).finally(() => { settled = true; });
  await Promise.race([arrived.promise, flushing]);
  d.holdNextSync = null;
  if (!settled) flushing.catch(() => {});
  d.boot();
  return refresh(d);
}

async function settle(run) {
  for (let round = 0; round < 6; round++) {
    let quiet = true;
    for (const d of run.devices) {
      if (!d.signedIn) await d.signIn();
      if (d.down) d.setDown(false);
      d.env.navigator.onLine = true;
      d.loseNextSync = false;
      await refresh(d);
      if (d.told) {
        checkTold(d);
        await discard(d);
        await refresh(d);
      }
      const status = d.store.offlineStatus();
      if (status.pending || status.message || d.told) quiet = false;
    }
    if (quiet) {
      // Each list once more, now that no device has anything left to send.
      for (const d of run.devices) await refresh(d);
      return;
    }
  }
  if (run.failure) throw run.failure;
  throw failure(`the queues did not settle: ${JSON.stringify(run.devices.map((d) => d.store.offlineStatus()))}`);
}

async function sequence(server, send, seed) {
  const rng = random(seed);
  const username = `model-${seed}-${crypto.randomBytes(4).toString('hex')}`;
  await server.control('/test-control/fixtures', {
    body: { users: [{ username, name: 'Model', password: crypto.randomBytes(12).toString('base64url') }] },
  });
  const { userId } = await server.control('/test-control/sessions', { body: { username } });
  const run = { server, send, rng, username, userId, model: new Model(), names: 0, step: 0 };
  run.devices = [new Device(run, 'A'), new Device(run, 'B')];
  const trail = [];
  try {
    for (const d of run.devices) {
      await d.signIn();
      await refresh(d);
    }
    const total = ACTIONS.reduce((s, [, w]) => s + w, 0);
    for (run.step = 1; run.step <= STEPS; run.step++) {
      const d = rng.pick(run.devices);
      let r = rng() * total;
      const [name] = ACTIONS.find(([, w]) => (r -= w) < 0) || ACTIONS[0];
      trail.push(`${d.name}:${name}`);
      await act(run, d, name);
      if (run.failure) throw run.failure;
      if (d.signedIn && d.env) checkTold(d);
    }
    trail.push('settle');
    await settle(run);
    if (run.failure) throw run.failure;
    const serverList = (await server.api('/kesto', { token: (await server.session(username)).token })).json;
    const truth = reduce(serverList);
    assert.deepEqual(truth, run.model.reduced(), 'the server differs from the model');
    for (const d of run.devices) {
      assert.deepEqual(reduce(d.list), truth, `${d.name}: the list shown differs from the server`);
      const stored = storedRecord(d.storage.map, userId, server.apiBase);
      assert.ok(stored && stored.hasSnapshot, `${d.name}: no offline copy`);
      assert.deepEqual(reduce(stored.data), truth, `${d.name}: the offline copy differs from the server`);
      const lost = d.ops.filter((o) => ['unbound', 'bound'].includes(o.state));
      assert.deepEqual(lost.map((o) => `${o.action} ${o.kind} ${o.id} (step ${o.step})`), [], `${d.name}: changes lost without a word`);
    }
  } catch (err) {
    if (process.env.KESTO_MODEL_DEBUG) console.log(err);
    err.message = `seed ${seed} failed after ${trail.join(' ')}: ${err.message}${difference(err)}`;
    throw err;
  }
}

// The records on which an assertion's two sides differ.
function difference(err) {
  const { actual, expected } = err;
  if (!actual || !expected || typeof actual !== 'object' || typeof expected !== 'object') return '';
  const keys = [...new Set([...Object.keys(actual), ...Object.keys(expected)])];
  const out = keys.filter((k) => JSON.stringify(actual[k]) !== JSON.stringify(expected[k]))
    .map((k) => `${k}: ${JSON.stringify(actual[k])} instead of ${JSON.stringify(expected[k])}`);
  return out.length ? ` [${out.join('; ')}]` : '';
}

test('seeded sequences of two devices against the reference server match the model', async () => {
  const server = await startTestServer({ demo: false });
  const send = pinnedTransport(server.certPem);
  const seeds = [...FIXED_SEEDS];
  for (let s = FIRST_SEED; s < FIRST_SEED + SEQUENCES; s++) if (!seeds.includes(s)) seeds.push(s);
  const failed = [];
  let done = 0;
  try {
    for (const seed of seeds) {
      try {
        await sequence(server, send, seed);
        done++;
        if (done % 500 === 0) console.log(`# model: ${done} sequences passed so far`);
      } catch (err) {
        failed.push(seed);
        console.log(`# model: ${err.message}`);
        if (failed.length >= Number(process.env.KESTO_MODEL_MAX_FAILURES || 3)) break;
      }
    }
  } finally {
    send.close();
    await server.stop();
  }
  console.log(`# model: ${seeds.length} sequences from seed ${FIRST_SEED}, ${failed.length} failed`
    + `${failed.length ? ` (seeds ${failed.join(', ')})` : ''}`);
  assert.deepEqual(failed, [], `failing seeds: ${failed.join(', ')}`);
});
