'use strict';
// What the benchmarks of the real signed-in program share: the reference server with the demo
// account's session token in the private keyring, a listener on the API's address (the
// development certificate) that notes every request and passes it on to the server, and the
// process tree of a program read from /proc.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const h = require('../tests/e2e/support');
const { lockPorts } = require('../tests/e2e/support/server');
const { freePort, waitPortClosed } = require('../tests/e2e/support/ports');

const API_PORT = 8443;  // the built documents' API base
const SESSION_TARGET = `app.kesto.desktop/session/https://127.0.0.1:${API_PORT}`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function children(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}
function tree(pid) {
  return [pid, ...children(pid).flatMap(tree)];
}

// The listener: `requests` lists every request (time, method, path) as it arrives; `arm()`
// answers the moment (hrtime) the next request arrives; `connections` notes when each connection
// was accepted and when its TLS handshake ended (hrtime: tcp, tls).
function startListener(server) {
  const requests = [];
  const connections = [];
  let waiting = null;
  const listener = https.createServer({
    cert: fs.readFileSync(path.join(server.certDir, 'cert.pem')),
    key: fs.readFileSync(path.join(server.certDir, 'key.pem')),
  }, (req, res) => {
    if (waiting) {
      waiting(process.hrtime.bigint());
      waiting = null;
    }
    const record = { at: Date.now(), method: req.method, path: req.url, done: null };
    requests.push(record);
    const target = new URL(server.apiBase);
    const forward = https.request({
      hostname: target.hostname, port: target.port, path: req.url, method: req.method,
      headers: req.headers, ca: server.certPem, checkServerIdentity: () => undefined, agent: false,
    }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
      answer.on('end', () => { record.done = Date.now(); });
    });
    forward.on('error', () => { res.writeHead(502); res.end(); });
    req.pipe(forward);
  });
  listener.on('connection', (socket) => {
    connections.push({ port: socket.remotePort, tcp: process.hrtime.bigint(), tls: null });
  });
  listener.on('secureConnection', (socket) => {
    const record = connections.findLast((c) => c.port === socket.remotePort && !c.tls);
    if (record) record.tls = process.hrtime.bigint();
  });
  const handle = {
    requests,
    connections,
    arm: () => new Promise((r) => { waiting = r; }),
    close: () => new Promise((r) => { listener.closeAllConnections(); listener.close(r); }),
  };
  // Someone outside the port lock (a server of scripts/run) may still hold the port a while.
  const until = Date.now() + 300000;
  return new Promise((resolve, reject) => {
    const attempt = () => listener.listen(API_PORT, '127.0.0.1');
    listener.once('listening', () => resolve(handle));
    listener.on('error', (err) => {
      if (err.code !== 'EADDRINUSE' || Date.now() > until) return reject(err);
      setTimeout(attempt, 500);
    });
    attempt();
  });
}

// Takes the API port, starts the server, stores the demo user's session and starts the listener.
// Answers { server, listener, stop() }.
async function signedInApi() {
  const unlock = await lockPorts(API_PORT);
  let server = null;
  let listener = null;
  const stop = async () => {
    if (listener) await listener.close();
    if (server) await server.stop();
    unlock();
  };
  try {
    await waitPortClosed(API_PORT, '127.0.0.1', 300000);
    server = await h.startServer({ apiPort: await freePort(), signinPort: await freePort() });
    const { token } = await server.control('/test-control/sessions', { body: { username: 'demo' } });
    execFileSync('secret-tool', ['store', '--label=kesto', 'target', SESSION_TARGET], { input: token });
    const certDir = path.join(process.env.XDG_STATE_HOME || path.join(os.homedir(), '.local', 'state'),
      'kesto-devserver', 'cert');
    fs.mkdirSync(certDir, { recursive: true });
    fs.copyFileSync(path.join(server.certDir, 'cert.pem'), path.join(certDir, 'cert.pem'));
    listener = await startListener(server);
  } catch (error) {
    await stop();
    throw error;
  }
  return { server, listener, stop };
}

// Waits until the list has been answered and then `quietMs` passed without a request.
async function listLoaded(listener, quietMs = 3000, timeoutMs = 120000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const list = listener.requests.find((r) => /^\/kesto(\?|$)/.test(r.path) && r.done);
    const last = listener.requests.reduce((t, r) => Math.max(t, r.done || Date.now()), 0);
    if (list && Date.now() - last >= quietMs) return;
    if (Date.now() > end) throw new Error('the list was never loaded');
    await sleep(200);
  }
}

function kestoVisible() {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Kesto$'], { encoding: 'utf8' }).trim() !== '';
  } catch {
    return false;
  }
}

// Presses the stored shortcut (Ctrl+Shift+F9) until the window is in the state wanted (the first
// press may come before the shortcut is active), looking every `pollMs`.
async function kestoTo(visible, pollMs = 100) {
  for (let i = 0; i < 20; i++) {
    execFileSync('xdotool', ['key', 'ctrl+shift+F9']);
    const end = Date.now() + 3000;
    while (Date.now() < end) {
      if (kestoVisible() === visible) return;
      await sleep(pollMs);
    }
  }
  throw new Error(`kesto never became ${visible ? 'visible' : 'hidden'}`);
}

// The desktop preferences kesto starts with in the benchmarks: the shortcut Ctrl+Shift+F9, which
// hides the shown window and shows the hidden one, and no close-to-tray.
function writePreferences() {
  const configDir = path.join(process.env.XDG_CONFIG_HOME, 'app.kesto.desktop');
  fs.mkdirSync(configDir, { recursive: true });
  fs.writeFileSync(path.join(configDir, 'desktop-preferences.json'),
    JSON.stringify({ autostart: false, closeToTray: false, shortcut: 'Ctrl+Shift+F9' }));
}

// Ends a program and waits until every process of its tree has gone.
async function stopTree(child) {
  if (!child) return;
  const pids = tree(child.pid);
  child.kill('SIGTERM');
  if (child.exitCode === null && child.signalCode === null) await new Promise((r) => child.once('exit', r));
  for (const p of pids) {
    for (let i = 0; i < 100 && fs.existsSync(`/proc/${p}`); i++) await sleep(50);
  }
}

const median = (xs) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const loadavg = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');

// One start of each first, not counted (the data folders and the disk cache fill there), then
// `runs` starts of each, alternating, so that a change in the machine's load meets both alike.
async function alternating(runs, startKesto, startEmpty) {
  await startKesto();
  await startEmpty();
  const kesto = [];
  const empty = [];
  for (let i = 0; i < runs; i++) {
    kesto.push(await startKesto());
    empty.push(await startEmpty());
  }
  return { kesto, empty };
}

// Runs a benchmark's main function after printing the load average; a failure ends with 1.
function runBench(main) {
  console.log(`load average at start: ${loadavg()}`);
  main().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}

module.exports = {
  API_PORT, sleep, tree, signedInApi, listLoaded, median, loadavg, kestoTo, writePreferences, stopTree, alternating, runBench,
};
