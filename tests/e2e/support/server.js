'use strict';
// Starts and stops the reference server (<build>/bin/kesto-devserver) for one test file.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const { serverBinary } = require('./paths');
const { waitPortClosed } = require('./ports');
const { request } = require('./https');

const running = new Set();
const locks = new Set();
function cleanupAll() {
  // Last resort for a test that forgot stop() or was interrupted: never leave a server behind.
  for (const pid of running) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
  }
  for (const file of locks) {
    try { fs.unlinkSync(file); } catch { /* gone */ }
  }
}
process.on('exit', cleanupAll);
for (const [signal, code] of [['SIGINT', 130], ['SIGTERM', 143], ['SIGHUP', 129]]) {
  process.once(signal, () => {
    cleanupAll();
    process.exit(code);
  });
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

// The fixed ports are shared by everyone on this machine (several test runs may start at the
// same time): a lock file per API port, holding the owner's pid, lets one server at a time use
// them. A lock whose owner is gone is taken over.
//
// The lock file appears with its pid already in it (written aside, then linked into place), so
// a reader never takes a lock that is still being written for an abandoned one. Its owner may
// give it up at any moment, so a lock that is gone while we look is simply tried again.
async function lockPorts(apiPort, timeoutMs = 15 * 60 * 1000) {
  const file = path.join(os.tmpdir(), `kesto-e2e-port-${apiPort}.lock`);
  const mine = `${file}.${process.pid}`;
  const until = Date.now() + timeoutMs;
  let told = false;
  fs.writeFileSync(mine, String(process.pid));
  try {
    for (;;) {
      try {
        fs.linkSync(mine, file);
        locks.add(file);
        return () => {
          locks.delete(file);
          try { fs.unlinkSync(file); } catch { /* gone */ }
        };
      } catch (err) {
        if (err.code !== 'EEXIST') throw err;
      }
      let owner;
      try {
        owner = Number(fs.readFileSync(file, 'utf8').trim() || 0);
      } catch (err) {
        if (err.code === 'ENOENT') continue; // given up just now
        throw err;
      }
      if (!owner || !alive(owner)) {
        // Move the abandoned lock aside, then look at what was moved: a racing taker may have
        // put a fresh lock in its place meanwhile, and that one goes back.
        const aside = `${file}.stale-${process.pid}`;
        try {
          fs.renameSync(file, aside);
          const moved = Number(fs.readFileSync(aside, 'utf8').trim() || 0);
          if (moved && alive(moved)) {
            try { fs.linkSync(aside, file); } catch { /* a third taker has it now */ }
          }
          fs.unlinkSync(aside);
        } catch {
          // another taker moved it first
        }
        continue;
      }
      if (Date.now() > until) throw new Error(`port ${apiPort} held by pid ${owner} for too long`);
      if (!told) {
        process.stderr.write(`waiting for port ${apiPort}, in use by test process ${owner}\n`);
        told = true;
      }
      await new Promise((r) => setTimeout(r, 500));
    }
  } finally {
    try { fs.unlinkSync(mine); } catch { /* gone */ }
  }
}

/**
 * startServer(options) → Promise<server>
 *   options.allowOrigins  origins allowed by CORS (the document server's origin), default []
 *   options.apiPort       default 8443 (the built documents' config.js names https://127.0.0.1:8443)
 *   options.signinPort    default 8444
 *   options.data          default ':memory:'
 *   options.demo          default true: the demo account "demo" with its data set
 *   options.demoPassword  default: a random text (read it back as server.demoPassword)
 *   options.testControl   default true: turn the test-control interface on with a random token
 *   options.extraArgs     more command-line arguments
 * server: { apiBase, signinOrigin, certDir, certPem, demoUser, demoPassword, controlToken, pid,
 *           output() (what the server printed so far), request(path, opts) (HTTPS to the API),
 *           stop() }
 */
async function startServer(options = {}) {
  const bin = options.binary || serverBinary();
  if (!fs.existsSync(bin)) throw new Error(`reference server not built: ${bin}`);
  const apiPort = options.apiPort ?? 8443;
  const signinPort = options.signinPort ?? 8444;
  const unlock = await lockPorts(apiPort);
  try {
    // Something outside the harness (scripts/run, a server of a run without the lock) may still
    // hold the ports for a while.
    const wait = options.portWaitMs ?? 300000;
    await waitPortClosed(apiPort, '127.0.0.1', wait);
    await waitPortClosed(signinPort, '127.0.0.1', wait);
  } catch (err) {
    unlock();
    throw new Error(`ports ${apiPort}/${signinPort} are in use by another program: ${err.message}`);
  }
  const certDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kesto-e2e-cert-'));
  const demo = options.demo !== false;
  const demoPassword = options.demoPassword || `pw-${crypto.randomBytes(9).toString('base64url')}`;
  const controlToken = options.testControl === false ? null : crypto.randomBytes(18).toString('hex');

  const args = ['--data', options.data || ':memory:', '--api-port', String(apiPort),
    '--signin-port', String(signinPort), '--cert-dir', certDir];
  for (const origin of options.allowOrigins || []) args.push('--allow-origin', origin);
  if (demo) args.push('--demo');
  args.push(...(options.extraArgs || []));
  // Secrets go through the environment, which only this user can read, never on the command line.
  const env = { ...process.env };
  delete env.KESTO_DEMO_PASSWORD;
  delete env.KESTO_TEST_CONTROL_TOKEN;
  if (demo) env.KESTO_DEMO_PASSWORD = demoPassword;
  if (controlToken) env.KESTO_TEST_CONTROL_TOKEN = controlToken;

  const child = spawn(bin, args, { stdio: ['ignore', 'pipe', 'pipe'], env });
  running.add(child.pid);
  let out = '';
  let exited = null;
  const exitPromise = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      running.delete(child.pid);
      exited = { code, signal };
      resolve(exited);
    });
  });
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });

  const stop = async () => {
    if (!exited) {
      try { process.kill(child.pid, 'SIGTERM'); } catch { /* gone */ }
      const timer = setTimeout(() => {
        try { process.kill(child.pid, 'SIGKILL'); } catch { /* gone */ }
      }, 5000);
      await exitPromise;
      clearTimeout(timer);
    }
    await waitPortClosed(apiPort).catch(() => {});
    await waitPortClosed(signinPort).catch(() => {});
    fs.rmSync(certDir, { recursive: true, force: true });
    unlock();
    return exited;
  };

  try {
    await new Promise((resolve, reject) => {
      // Making its certificate takes a busy machine a while.
      const timer = setTimeout(() => reject(new Error(`server not ready after 60 s:\n${out}`)), 60000);
      const check = () => {
        if (/ready/i.test(out)) { clearTimeout(timer); resolve(); }
      };
      child.stdout.on('data', check);
      child.stderr.on('data', check);
      exitPromise.then((e) => {
        clearTimeout(timer);
        reject(new Error(`server exited (${e.code ?? e.signal}) before ready:\n${out}`));
      });
      check();
    });
  } catch (err) {
    await stop();
    throw err;
  }

  const certPem = fs.readFileSync(path.join(certDir, 'cert.pem'), 'utf8');
  const apiBase = `https://127.0.0.1:${apiPort}`;
  const signinOrigin = signinPort === 443 ? 'https://localhost' : `https://localhost:${signinPort}`;
  return {
    apiBase,
    signinOrigin,
    certDir,
    certPem,
    demoUser: 'demo',
    demoPassword: demo ? demoPassword : null,
    controlToken,
    pid: child.pid,
    output: () => out,
    // HTTPS request to the API origin (path relative to it), trusting only the server's certificate.
    request: (p, opts = {}) => request(apiBase + p, { ...opts, ca: certPem }),
    // The test-control interface (loopback, token in X-Test-Control-Token): control(path, opts)
    // for any of its calls, e.g. control('/test-control/faults', { body: { dropCount: -1 } }).
    control: async (p, { method = 'POST', body = null, headers = {} } = {}) => {
      const res = await request(apiBase + p, {
        method,
        headers: { 'X-Test-Control-Token': controlToken || '', ...(body == null ? {} : { 'Content-Type': 'application/json' }), ...headers },
        body: body == null ? null : JSON.stringify(body),
        ca: certPem,
      });
      if (res.status >= 400) throw new Error(`test control ${p}: ${res.status} ${res.text}`);
      return res.json;
    },
    // Sets the whole fault state ({} clears it): latencyMs, failStatus, failCount, dropCount
    // (-1: every request), pathPrefix, syncEndpoint, syncSupported; afterApply: the faults strike
    // after the request was handled (its change made) instead of before; skipCount: so many
    // matching requests pass first.
    faults(f = {}) { return this.control('/test-control/faults', { body: f }); },
    // The server's state for assertions (users, records, recentRequests, faults, …).
    state() { return this.control('/test-control/state', { method: 'GET' }); },
    stop,
  };
}

module.exports = { startServer, lockPorts };
