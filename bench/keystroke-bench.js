'use strict';
// A search keystroke in the main page, from the input event to the end of the next frame, beside
// replacing a plain list of as many items in the same page and beside an empty frame. Each run
// types "eintrag 12" one character at a time and deletes it again, so the list narrows and grows
// back as it does under a user's fingers; every action starts at a different point of a frame,
// as real input does. Goals: with 1,000 entries at most half the plain list's time; with 10,000
// entries one frame (16.7 ms) median and 50 ms at worst.
//   - WebKitGTK: the host with the product's page and bench/webkit/99-keystroke-probe.js joined
//     to it (bench/keystroke_host), the list served by a local HTTPS listener on the API address;
//   - Chromium: the same page with a scripted API (the page alone, another engine).
//   node bench/keystroke-bench.js     (KESTO_BUILD_DIR picks the build; runs in a private desktop session)
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const h = require('../tests/e2e/support');
const { relaunchInDesktopSession } = require('./desktop-session');
const { lockPorts } = require('../tests/e2e/support/server');
const { waitPortClosed } = require('../tests/e2e/support/ports');
const { openList, makeList } = require('./render-bench');
const { typeAndMeasure } = require('./webkit/99-keystroke-probe');
const perfRecord = require('./perf-record');

if (relaunchInDesktopSession(__filename)) return;

const ROUNDS = Number(process.env.BENCH_ROUNDS) || 3;
const API_PORT = 8443;  // the built documents' API base
const HOST = path.join(h.buildDir(), 'bench', 'keystroke_host');
const SIZES = [[1000, 100], [10000, 500]];
// BENCH_TRACE=1: records the WebKitGTK runs with perf (the whole system) and prints, for the
// slow keystrokes (over 25 ms) and the others apart, the CPU a keystroke took in each process
// and library, and the busiest functions of the web process.
const TRACE = process.env.BENCH_TRACE === '1';

async function chromium(entryCount, folderCount) {
  const ui = await openList(entryCount, folderCount);
  try {
    return await ui.page.evaluate(typeAndMeasure, { rounds: ROUNDS, count: entryCount });
  } finally {
    await ui.stop();
  }
}

// The API on its address for the host: the signed-in user and the list, nothing else.
function startApi(certDir) {
  let list = null;
  const server = https.createServer({
    cert: fs.readFileSync(path.join(certDir, 'cert.pem')),
    key: fs.readFileSync(path.join(certDir, 'key.pem')),
  }, (req, res) => {
    const cors = {
      'access-control-allow-origin': req.headers.origin || '*',
      'access-control-allow-headers': 'authorization, content-type, csrf-token',
      'access-control-allow-methods': 'GET, POST, PUT, DELETE',
    };
    const json = (status, body) => {
      res.writeHead(status, { ...cors, 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (req.method === 'OPTIONS') { res.writeHead(204, cors); res.end(); return; }
    const { pathname } = new URL(req.url, 'https://127.0.0.1');
    if (pathname === '/me') return json(200, { loggedIn: true, user: { id: 1, username: 'anna', name: 'Anna Beispiel' } });
    if (pathname === '/kesto') return json(200, list);
    if (pathname === '/csrf') return json(200, { csrfToken: 'bench' });
    if (pathname === '/kesto/settings') return json(200, { requirePasswordForSecrets: false });
    return json(404, { message: 'Nicht gefunden.' });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(API_PORT, '127.0.0.1', () => resolve({
      serve: (value) => { list = value; },
      close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
    }));
  });
}

async function webkit(api, entryCount, folderCount) {
  if (!TRACE) return webkitRun(api, entryCount, folderCount);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kesto-keystroke-trace-'));
  try {
    const rec = await perfRecord.recording(work, `webkit-${entryCount}`);
    // Epoch and monotonic clock read together: the page's times are on the first, perf's on the second.
    const offsetNs = BigInt(Date.now()) * 1000000n - process.hrtime.bigint();
    const result = await webkitRun(api, entryCount, folderCount);
    traceReport(perfRecord.readRecording(await rec.stop()), result, offsetNs);
    return result;
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

function traceReport(rows, r, offsetNs) {
  const windows = r.keystrokeAt.map((at, i) => {
    const from = BigInt(Math.round(at * 1e6)) - offsetNs;
    return { from, to: from + BigInt(Math.round(r.keystroke[i] * 1e6)), slow: r.keystroke[i] > 25 };
  });
  const groups = { slow: { n: 0, where: {}, fns: {} }, other: { n: 0, where: {}, fns: {} } };
  for (const w of windows) groups[w.slow ? 'slow' : 'other'].n++;
  const perSample = 1000 / perfRecord.FREQ;
  let i = 0;
  const samples = rows.filter((row) => row.event.startsWith('cpu-clock')).sort((a, b) => (a.ns < b.ns ? -1 : 1));
  for (const w of windows.slice().sort((a, b) => (a.from < b.from ? -1 : 1))) {
    const g = groups[w.slow ? 'slow' : 'other'];
    while (i < samples.length && samples[i].ns < w.from) i++;
    for (let k = i; k < samples.length && samples[k].ns <= w.to; k++) {
      const s = samples[k];
      const who = s.comm === 'swapper' ? 'idle' : s.comm.replace(/^WebKitWebProces$/, 'web');
      const key = `${who} ${s.dso}`;
      g.where[key] = (g.where[key] || 0) + perSample;
      if (who === 'web') g.fns[`${s.sym} (${s.dso})`] = (g.fns[`${s.sym} (${s.dso})`] || 0) + perSample;
    }
  }
  for (const [name, g] of Object.entries(groups)) {
    if (!g.n) continue;
    const top = (table, count) => Object.entries(table).sort((a, b) => b[1] - a[1]).slice(0, count)
      .map(([k, v]) => `    ${(v / g.n).toFixed(2).padStart(6)}  ${k}`).join('\n');
    console.log(`  ${name} keystrokes (${g.n}), CPU ms a keystroke by process and library:\n${top(g.where, 12)}`);
    console.log(`  … the web process's busiest functions:\n${top(g.fns, 12)}`);
  }
}

async function webkitRun(api, entryCount, folderCount) {
  api.serve(makeList(entryCount, folderCount));
  // The page's console (where the result is printed) goes to the host's stderr.
  const child = spawn(HOST, [], { stdio: ['ignore', 'ignore', 'pipe'] });
  try {
    return await new Promise((resolve, reject) => {
      let out = '';
      child.stderr.on('data', (data) => {
        out += data;
        const line = out.split('\n').slice(0, -1).find((l) => l.includes('KEYSTROKE-BENCH '));
        if (line) resolve(JSON.parse(line.slice(line.indexOf('KEYSTROKE-BENCH ') + 16)));
      });
      child.once('exit', () => reject(new Error('keystroke_host ended before its result')));
    });
  } finally {
    child.kill('SIGTERM');
    if (child.exitCode === null && child.signalCode === null) await new Promise((r) => child.once('exit', r));
  }
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
function report(engine, r) {
  const fmt = (xs) => `median ${median(xs).toFixed(1)} ms, worst ${Math.max(...xs).toFixed(1)} ms`;
  const ratio = median(r.keystroke) / median(r.replace);
  const worst = Math.max(...r.keystroke);
  const goal = r.count === 1000 ? `ratio ${ratio.toFixed(2)} (goal ≤ 0.5: ${ratio <= 0.5 ? 'met' : 'MISSED'})`
    : `goal median ≤ 16.7 ms, worst ≤ 50 ms: ${median(r.keystroke) <= 16.7 && worst <= 50 ? 'met' : 'MISSED'}`;
  console.log(`${engine}, ${r.count} entries, ${r.keystroke.length} keystrokes: keystroke ${fmt(r.keystroke)}; `
    + `plain list replaced ${fmt(r.replace)}; empty frame ${fmt(r.empty)}; ${goal}`);
  // BENCH_STEPS=1: each step's keystroke in every round, to tell a costly step (the same one
  // every round) from a pause of the engine (anywhere, once).
  if (process.env.BENCH_STEPS === '1') {
    const { steps } = r;
    steps.forEach((text, i) => {
      const times = r.keystroke.filter((_, k) => k % steps.length === i);
      console.log(`  "${text}"`.padEnd(16) + times.map((t) => t.toFixed(1).padStart(7)).join(''));
    });
  }
}

async function main() {
  if (!fs.existsSync(HOST)) throw new Error(`not built: ${HOST}`);
  console.log(`load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
  // A certificate for the API address, trusted by the host as the development server's.
  const certDir = path.join(process.env.XDG_STATE_HOME || path.join(os.homedir(), '.local', 'state'),
    'kesto-devserver', 'cert');
  fs.mkdirSync(certDir, { recursive: true });
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost', '-keyout', path.join(certDir, 'key.pem'),
    '-out', path.join(certDir, 'cert.pem')], { stdio: 'ignore' });
  const unlock = await lockPorts(API_PORT);
  let api = null;
  try {
    await waitPortClosed(API_PORT, '127.0.0.1', 300000);
    api = await startApi(certDir);
    for (const [entries, folders] of SIZES) report('WebKitGTK', await webkit(api, entries, folders));
  } finally {
    if (api) await api.close();
    await unlock();
  }
  for (const [entries, folders] of SIZES) report('Chromium', await chromium(entries, folders));
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
