'use strict';
// Start-up and idle memory of the real kesto executable as a signed-in user starts it, beside an
// empty WebKitGTK window (bench/empty_webview) in the same run, alternating:
//   - kesto: from spawning the program to the page's first request to the API. A session token of
//     the reference server's demo account sits in the private keyring; a small HTTPS listener on
//     the API's address (the development certificate) notes when the first request arrives and
//     passes everything on to the reference server, so the page then shows the demo list;
//   - empty window: from spawning it to its load-finished line;
//   - both: proportional memory (PSS, smaps_rollup) of the whole process tree once idle.
// Prints medians, ratios and the load average (the machine may be shared: read the ratios).
//   node bench/startup-bench.js [runs]    (runs inside its own private desktop session)
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../tests/e2e/support');
const { relaunchInDesktopSession } = require('./desktop-session');
const {
  sleep, tree, signedInApi, median, loadavg, alternating, runBench,
} = require('./signed-in');

if (relaunchInDesktopSession(__filename)) return;

const RUNS = Number(process.argv[2]) || 7;
const IDLE_MS = Number(process.env.BENCH_IDLE_MS) || 5000;
// BENCH_KESTO: another build of the program, e.g. to compare before and after a change.
const KESTO = process.env.BENCH_KESTO || path.join(h.buildDir(), 'bin', 'kesto');
// BENCH_KESTO_ENV="NAME=value …": more environment for the program alone (trying a setting).
const KESTO_ENV = Object.fromEntries((process.env.BENCH_KESTO_ENV || '').split(/\s+/).filter(Boolean)
  .map((pair) => [pair.slice(0, pair.indexOf('=')), pair.slice(pair.indexOf('=') + 1)]));
const EMPTY = path.join(h.buildDir(), 'bench', 'empty_webview');
// BENCH_SMAPS_DIR: also writes where each process's PSS sits (by mapping) into that folder.
function dumpSmaps(p, name) {
  const dir = process.env.BENCH_SMAPS_DIR;
  if (!dir) return;
  const sums = {};
  let mapping = '[anon]';
  for (const line of fs.readFileSync(`/proc/${p}/smaps`, 'utf8').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) mapping = head[1] || '[anon]';
    const pss = /^Pss:\s+(\d+)/.exec(line);
    if (pss) sums[mapping] = (sums[mapping] || 0) + Number(pss[1]);
  }
  const top = Object.entries(sums).sort((a, b) => b[1] - a[1]).slice(0, 30);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `${path.basename(process.argv0)}-${name}-${p}.txt`),
    top.map(([m, kb]) => `${kb}\t${m}`).join('\n') + '\n');
}
function pssKb(pid) {
  const rows = [];
  for (const p of tree(pid)) {
    try {
      const text = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const kb = Number(/^Pss:\s+(\d+)/m.exec(text)[1]);
      const name = fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      rows.push({ name, kb });
      dumpSmaps(p, name);
    } catch { /* gone meanwhile */ }
  }
  return rows;
}

async function ended(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  await new Promise((r) => child.once('exit', r));
}

async function stopTree(child) {
  const pids = tree(child.pid);
  child.kill('SIGTERM');
  await ended(child);
  // Web and network processes end when their parent goes; wait until they have.
  for (const p of pids) {
    while (fs.existsSync(`/proc/${p}`)) await sleep(50);
  }
}

async function runKesto(listener) {
  const first = listener.arm();
  const t0 = process.hrtime.bigint();
  const child = spawn(KESTO, [], { stdio: ['ignore', 'ignore', 'ignore'], env: { ...process.env, ...KESTO_ENV } });
  const t1 = await Promise.race([first, sleep(60000).then(() => null)]);
  if (t1 === null) throw new Error('kesto made no API request within 60 s');
  await sleep(IDLE_MS);
  const pss = pssKb(child.pid);
  // BENCH_SCREENSHOT=<file.png>: what the window showed when its memory was taken.
  if (process.env.BENCH_SCREENSHOT) execFileSync('import', ['-window', 'root', process.env.BENCH_SCREENSHOT]);
  await stopTree(child);
  return { ms: Number(t1 - t0) / 1e6, pss };
}

async function runEmpty() {
  const t0 = process.hrtime.bigint();
  const child = spawn(EMPTY, [], { stdio: ['ignore', 'pipe', 'ignore'] });
  const t1 = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('LOADED')) resolve(process.hrtime.bigint());
    });
    child.once('exit', () => reject(new Error('empty_webview ended early')));
  });
  await sleep(IDLE_MS);
  const pss = pssKb(child.pid);
  await stopTree(child);
  return { ms: Number(t1 - t0) / 1e6, pss };
}

const total = (rows) => rows.reduce((a, r) => a + r.kb, 0);
// PSS per kind of process (kesto / WebKitWebProcess / WebKitNetworkProcess / the sandbox's helpers).
function byKind(runs) {
  const kinds = {};
  for (const run of runs) {
    const sums = {};
    for (const r of run.pss) sums[r.name] = (sums[r.name] || 0) + r.kb;
    for (const [k, v] of Object.entries(sums)) (kinds[k] ||= []).push(v);
  }
  return Object.entries(kinds).map(([k, v]) => `${k} ${(median(v) / 1024).toFixed(0)}`).join(', ');
}

async function main() {
  for (const file of [KESTO, EMPTY]) {
    if (!fs.existsSync(file)) throw new Error(`not built: ${file}`);
  }
  const { listener, stop } = await signedInApi();
  try {
    const { kesto, empty } = await alternating(RUNS, () => runKesto(listener), runEmpty);
    const km = median(kesto.map((r) => r.ms));
    const em = median(empty.map((r) => r.ms));
    const kp = median(kesto.map((r) => total(r.pss)));
    const ep = median(empty.map((r) => total(r.pss)));
    console.log(`load average before/after: ${loadavg()}`);
    console.log(`start → first API request (median of ${RUNS}): kesto ${km.toFixed(0)} ms; `
      + `empty window → load-finished ${em.toFixed(0)} ms; ratio ${(km / em).toFixed(2)}`);
    console.log(`  kesto runs: ${kesto.map((r) => r.ms.toFixed(0)).join(' ')}`);
    console.log(`  empty runs: ${empty.map((r) => r.ms.toFixed(0)).join(' ')}`);
    console.log(`idle PSS after ${IDLE_MS / 1000} s (median of ${RUNS}): kesto ${(kp / 1024).toFixed(0)} MB; `
      + `empty window ${(ep / 1024).toFixed(0)} MB; ratio ${(kp / ep).toFixed(2)}`);
    console.log(`  kesto by process (MB): ${byKind(kesto)}`);
    console.log(`  empty by process (MB): ${byKind(empty)}`);
  } finally {
    await stop();
  }
}

runBench(main);
