'use strict';
// The change queue in the real host (WebKitGTK's own local storage under the private desktop
// session) against the reference server, under faults: the program is killed (SIGKILL) at each
// step of a flush, and the server's answer to a change is an error, comes too late or breaks off
// after the change was made. Each time the program starts again and finishes the flush: every
// change reaches the server exactly once (its operationId), nothing deleted comes back, and the
// stored list shows what the user left.
//
// The changes are queued by the real offline module (frontend/offline.js, run in Node against the
// server's list), and the record it writes is put into the host's storage file as WebKit keeps it.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const { randomUUID } = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./support');
const { load, storedRecord } = require('../frontend/support/data-layer');

const HOST = path.join(h.buildDir(), 'bin', 'kesto');
const API_BASE = 'https://127.0.0.1:8443';
const TARGET = `app.kesto.desktop/session/${API_BASE}`;
const { sleep, until, descendants } = require('./support/real-host');

// WebKit's local storage of the app's origin: SQLite, values as UTF-16LE.
const STORAGE_PY = `
import json, sqlite3, sys
path, mode = sys.argv[1], sys.argv[2]
db = sqlite3.connect(path, timeout=10)
db.execute("CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL)")
if mode == 'read':
    print(json.dumps({k: bytes(v).decode('utf-16-le') for k, v in db.execute("SELECT key, value FROM ItemTable")}))
else:
    for k, v in json.load(sys.stdin).items():
        db.execute("INSERT INTO ItemTable(key, value) VALUES (?, ?)", (k, v.encode('utf-16-le')))
    db.commit()
`;

const hasDisplay = Boolean(process.env.DISPLAY) && fs.existsSync(HOST);

describe('the change queue in the real host under faults', { skip: hasDisplay ? false : 'needs the host and a display' }, () => {
  let server;
  let session;
  let host = null;
  let storageFile;
  const replaced = new Map();
  const replaceFile = (file, content) => {
    replaced.set(file, fs.existsSync(file) ? fs.readFileSync(file) : null);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
  };

  const stored = () => {
    if (!fs.existsSync(storageFile)) return {};
    return JSON.parse(execFileSync('python3', ['-c', STORAGE_PY, storageFile, 'read'], { encoding: 'utf8' }));
  };
  const record = (items = stored()) => storedRecord(items, session.userId, API_BASE);
  const api = async (p, method = 'GET', body) => {
    const res = await server.request(p, {
      method,
      headers: { Authorization: `Bearer ${session.token}`, 'csrf-token': session.csrfToken, 'Content-Type': 'application/json' },
      body: body === undefined ? null : JSON.stringify(body),
    });
    assert.ok(res.status < 300, `${method} ${p}: ${res.status} ${res.text}`);
    return res.json;
  };

  function startHost() {
    host = spawn(HOST, [], { stdio: ['ignore', 'ignore', 'pipe'] });
    host.stderr.resume();
    return host;
  }
  async function stopHost(signal) {
    const h0 = host;
    host = null;
    if (!h0 || h0.exitCode !== null || h0.signalCode) return;
    const helpers = descendants(h0.pid);
    const gone = new Promise((resolve) => h0.once('exit', resolve));
    h0.kill(signal);
    await gone;
    // The web and network processes end with their parent (the network process holds the
    // storage); let them go before the storage is read or the next start.
    await until('the web processes to end', () => helpers.every((pid) => !fs.existsSync(`/proc/${pid}`)), 30000);
  }

  // Four changes made offline by the real offline module: a new entry, an edit, a deletion and
  // a new folder. The entries to edit and delete are made on the server first.
  async function queueOffline(tag) {
    const edited = (await api('/kesto/entries', 'POST', { type: 'text', title: `Alt ${tag}`, text: 'a', secret: false, notes: '' })).entry;
    const doomed = (await api('/kesto/entries', 'POST', { type: 'text', title: `Weg ${tag}`, text: 'b', secret: false, notes: '' })).entry;
    const list = await api('/kesto');
    const env = load({ scripts: ['config', 'offline'], values: { '@KESTO_API_BASE@': API_BASE } });
    const O = env.g.KestoOffline;
    O.activate({ id: session.userId, username: 'demo' });
    O.remember(list);
    const version = (id) => list.entries.find((e) => e.id === id).syncVersion;
    const ops = [
      { kind: 'entry', action: 'put', id: randomUUID(), expectedVersion: null, value: { type: 'text', title: `Neu ${tag}`, text: 'n', secret: false, folderId: null, favorite: false, notes: '' } },
      { kind: 'entry', action: 'put', id: edited.id, expectedVersion: version(edited.id), value: { type: 'text', title: `Geändert ${tag}`, text: 'a2', secret: false, folderId: null, favorite: false, notes: '' } },
      { kind: 'entry', action: 'delete', id: doomed.id, expectedVersion: version(doomed.id) },
      { kind: 'folder', action: 'put', id: randomUUID(), expectedVersion: null, value: { name: `Ordner ${tag}`, parentId: null, icon: null, iconBackground: '#334455' } },
    ].map((op) => ({ operationId: randomUUID(), groupId: null, ...op }));
    for (const op of ops) await O.enqueue(op);
    const items = {};
    for (const [k, v] of env.storage.map) items[k] = v;
    fs.rmSync(path.dirname(storageFile), { recursive: true, force: true });
    fs.mkdirSync(path.dirname(storageFile), { recursive: true });
    execFileSync('python3', ['-c', STORAGE_PY, storageFile, 'write'], { input: JSON.stringify(items) });
    return { tag, ops, created: ops[0].id, edited: edited.id, doomed: doomed.id, folder: ops[3].id };
  }

  // What the user left, on the server and in the stored list; each change applied exactly once.
  async function checkLeftAsUser(q) {
    const state = await server.state();
    const applied = state.syncOperations.filter((o) => q.ops.some((op) => op.operationId === o.operationId));
    assert.deepEqual(applied.map((o) => o.operationId).sort(), q.ops.map((op) => op.operationId).sort(),
      `${q.tag}: every change applied, none twice`);
    const list = await api('/kesto');
    const titles = list.entries.map((e) => e.title);
    assert.equal(titles.filter((t) => t === `Neu ${q.tag}`).length, 1, `${q.tag}: created once`);
    assert.equal(list.entries.find((e) => e.id === q.edited).title, `Geändert ${q.tag}`);
    assert.equal(list.entries.some((e) => e.id === q.doomed), false, `${q.tag}: the deleted entry stays deleted`);
    assert.equal(list.folders.filter((f) => f.name === `Ordner ${q.tag}`).length, 1);
    const rec = record();
    assert.deepEqual(rec.queue, [], `${q.tag}: the stored queue is empty`);
    assert.ok(rec.data.entries.some((e) => e.id === q.created));
    assert.equal(rec.data.entries.find((e) => e.id === q.edited).title, `Geändert ${q.tag}`);
    assert.equal(rec.data.entries.some((e) => e.id === q.doomed), false);
  }

  // After a kill: the stored queue is the one made offline, at most missing confirmed changes at
  // its front, and the list still shows every change.
  function checkIntact(q) {
    const rec = record();
    assert.ok(rec, `${q.tag}: the stored record survived`);
    const ids = rec.queue.map((op) => op.operationId);
    assert.deepEqual(ids, q.ops.map((op) => op.operationId).slice(q.ops.length - ids.length), `${q.tag}: queue intact`);
    assert.ok(rec.data.entries.some((e) => e.id === q.created), `${q.tag}: the new entry is shown`);
    assert.equal(rec.data.entries.find((e) => e.id === q.edited).title, `Geändert ${q.tag}`);
    assert.equal(rec.data.entries.some((e) => e.id === q.doomed), false);
    return rec;
  }

  async function finishFlush(q) {
    await server.faults({});
    startHost();
    await until(`${q.tag}: the flush to finish`, () => {
      const rec = record();
      return rec && rec.queue.length === 0;
    }, 90000);
    await stopHost('SIGTERM');
    await checkLeftAsUser(q);
  }

  const syncApplied = async (q) => (await server.state()).syncOperations
    .filter((o) => q.ops.some((op) => op.operationId === o.operationId)).length;

  before(async () => {
    server = await h.startServer({ allowOrigins: ['kesto-app://localhost'] });
    const stateHome = process.env.XDG_STATE_HOME || path.join(os.homedir(), '.local', 'state');
    for (const file of ['cert.pem', 'key.pem']) {
      replaceFile(path.join(stateHome, 'kesto-devserver', 'cert', file), fs.readFileSync(path.join(server.certDir, file)));
    }
    const dataHome = process.env.XDG_DATA_HOME || path.join(os.homedir(), '.local', 'share');
    storageFile = path.join(dataHome, 'app.kesto.desktop', 'localstorage', 'kesto-app_localhost_0.localstorage');
    session = await server.control('/test-control/sessions', { body: { username: 'demo' } });
    execFileSync('secret-tool', ['store', '--label=Kesto', 'target', TARGET], { input: session.token });
  });

  after(async () => {
    await stopHost('SIGKILL');
    if (server) await server.stop();
    try {
      execFileSync('secret-tool', ['clear', 'target', TARGET]);
    } catch {
      // nothing stored
    }
    for (const [file, before] of replaced) {
      if (before === null) fs.rmSync(file, { force: true });
      else fs.writeFileSync(file, before);
    }
  });

  it('killed before a change reaches the server', async () => {
    const q = await queueOffline('vorher');
    // The first change hangs on its way in and is then cut off, never applied.
    await server.faults({ pathPrefix: '/kesto/sync', latencyMs: 120000, dropCount: 1 });
    startHost();
    await until('the first change marked as sent', () => record()?.queue[0]?.attempted === true);
    await stopHost('SIGKILL');
    assert.equal(await syncApplied(q), 0);
    checkIntact(q);
    await finishFlush(q);
  });

  it('killed after the server made a change, before its answer was stored', async () => {
    const q = await queueOffline('mittendrin');
    await server.faults({ pathPrefix: '/kesto/sync', latencyMs: 120000, afterApply: true });
    startHost();
    await until('the first change applied on the server', async () => (await syncApplied(q)) === 1);
    await stopHost('SIGKILL');
    const rec = checkIntact(q);
    assert.equal(rec.queue.length, q.ops.length, 'its answer never arrived: still queued');
    await finishFlush(q);
  });

  it('killed after the flush stored its answers', async () => {
    const q = await queueOffline('danach');
    startHost();
    await until('the flush to finish', () => record()?.queue.length === 0, 90000);
    await stopHost('SIGKILL');
    checkIntact(q);
    await finishFlush(q);
  });

  // The server makes the change, and then its answer fails; the host tries again by itself (its
  // reconnection timer) and the server answers the repeated operationId from its record.
  const answerFaults = [
    ['a 5xx answer', { failStatus: 503, failCount: 1 }],
    ['a connection dropped mid-answer', { dropCount: 1 }],
    ['an answer later than the client waits', { latencyMs: 14000 }],
  ];
  for (const [name, fault] of answerFaults) {
    for (const at of [0, 2]) {
      it(`${name} after change ${at + 1} was made`, async () => {
        const q = await queueOffline(`${fault.failStatus ? '5xx' : fault.dropCount ? 'drop' : 'late'}-${at}`);
        await server.faults({ pathPrefix: '/kesto/sync', afterApply: true, skipCount: at, ...fault });
        startHost();
        await until(`change ${at + 1} made on the server`, async () => (await syncApplied(q)) >= at + 1);
        if (!fault.latencyMs) {
          await until('the fault to strike', async () => {
            const f = (await server.state()).faults;
            return f.failCount === 0 && f.dropCount === 0;
          });
        }
        await server.faults({});
        await until(`${q.tag}: the host to finish the flush by itself`, () => record()?.queue.length === 0, 150000);
        await stopHost('SIGTERM');
        await checkLeftAsUser(q);
      });
    }
  }
});
