'use strict';
// Where the start of the signed-in program goes, beside the empty WebKitGTK window: each start
// runs under a system-wide `perf record` (CPU samples of every process, and the kernel's exec and
// exit events), on the monotonic clock the benchmark's own times use. Per start it notes
//   - when the program, its web process and its network process were started (exec),
//   - for kesto: when the API listener accepted the first connection (the page's preconnect),
//     when its TLS handshake ended and when the first request arrived;
//     for the empty window: its load-finished line;
//   - the CPU time each kind of process spent until then, and in which libraries.
// Prints the medians of both timelines and the libraries where kesto's start spends more CPU
// than the empty window's, which is where the gap of bench/startup-bench.js goes on a machine
// with two cores.
//   node bench/startup-trace.js [runs]    (runs inside its own private desktop session; needs perf
//                                          and the right to record the whole system)
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('../tests/e2e/support');
const { relaunchInDesktopSession } = require('./desktop-session');
const {
  sleep, signedInApi, median, loadavg, stopTree, alternating, runBench,
} = require('./signed-in');
const perfRecord = require('./perf-record');

if (relaunchInDesktopSession(__filename)) return;

const RUNS = Number(process.argv[2]) || 7;
const KESTO = process.env.BENCH_KESTO || path.join(h.buildDir(), 'bin', 'kesto');
const EMPTY = path.join(h.buildDir(), 'bench', 'empty_webview');
// BENCH_TRACE_KEEP=<folder>: keeps the recordings there (perf report -i … to look further).
const KEEP = process.env.BENCH_TRACE_KEEP;
const work = KEEP || fs.mkdtempSync(path.join(os.tmpdir(), 'kesto-startup-trace-'));
if (KEEP) fs.mkdirSync(KEEP, { recursive: true });

const nowNs = () => process.hrtime.bigint();
const ms = (ns, base) => Number(ns - base) / 1e6;

// Which kind of process of the started program a sample belongs to (null: not of this start).
function kinds(rows, t0) {
  const ours = new Map();  // pid → kind
  for (const r of rows) {
    if (r.ns < t0 || !r.event.startsWith('sched:sched_process_exec')) continue;
    if (/^(kesto|empty_webview)$/.test(r.comm)) ours.set(r.pid, 'host');
    else if (r.comm === 'WebKitWebProces') ours.set(r.pid, 'web');
    else if (r.comm === 'WebKitNetworkPr') ours.set(r.pid, 'network');
    else if (/^(bwrap|xdg-dbus-proxy)$/.test(r.comm)) ours.set(r.pid, r.comm);
  }
  return ours;
}

function analyse(rows, t0, tEnd, marks) {
  const ours = kinds(rows, t0);
  const execs = {};
  const cpu = {};
  const dso = {};
  const perSample = 1000 / perfRecord.FREQ;
  for (const r of rows) {
    if (r.ns < t0 || r.ns > tEnd) continue;
    if (r.event.startsWith('sched:sched_process_exec')) {
      const kind = ours.get(r.pid);
      if (kind && !(kind in execs)) execs[kind] = ms(r.ns, t0);
      continue;
    }
    if (!r.event.startsWith('cpu-clock')) continue;
    // Threads carry their own names; the process is what the exec event named.
    const kind = ours.get(r.pid) || (r.comm.startsWith('kesto') || r.comm.startsWith('empty_webview') ? 'host' : null);
    if (!kind) {
      cpu.other = (cpu.other || 0) + perSample;
      const key = `other: ${r.comm.replace(/[/:-]\d+$/, '')}`;
      dso[key] = (dso[key] || 0) + perSample;
      continue;
    }
    cpu[kind] = (cpu[kind] || 0) + perSample;
    const key = `${kind} ${r.dso}`;
    dso[key] = (dso[key] || 0) + perSample;
  }
  return { marks: { ...Object.fromEntries(Object.entries(execs).map(([k, v]) => [`exec ${k}`, v])), ...marks }, cpu, dso };
}

async function traceKesto(listener) {
  const rec = await perfRecord.recording(work, 'kesto');
  const first = listener.arm();
  const t0 = nowNs();
  const child = spawn(KESTO, [], { stdio: ['ignore', 'ignore', 'ignore'] });
  const t1 = await Promise.race([first, sleep(60000).then(() => null)]);
  if (t1 === null) throw new Error('kesto made no API request within 60 s');
  await stopTree(child);
  const file = await rec.stop();
  const marks = { 'first API request': ms(t1, t0) };
  const conn = listener.connections.find((c) => c.tcp >= t0);
  if (conn) {
    marks['API connection accepted'] = ms(conn.tcp, t0);
    if (conn.tls) marks['TLS handshake done'] = ms(conn.tls, t0);
  }
  if (KEEP) fs.writeFileSync(`${file}.marks`, `${t0} ${t1}\n`);
  return analyse(perfRecord.readRecording(file), t0, t1, marks);
}

async function traceEmpty() {
  const rec = await perfRecord.recording(work, 'empty');
  const t0 = nowNs();
  const child = spawn(EMPTY, [], { stdio: ['ignore', 'pipe', 'ignore'] });
  const t1 = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('LOADED')) resolve(nowNs());
    });
    child.once('exit', () => reject(new Error('empty_webview ended early')));
  });
  await stopTree(child);
  const file = await rec.stop();
  return analyse(perfRecord.readRecording(file), t0, t1, { 'load finished': ms(t1, t0) });
}

function medians(runs, pick) {
  const keys = [...new Set(runs.flatMap((r) => Object.keys(pick(r))))];
  return Object.fromEntries(keys.map((k) => [k, median(runs.map((r) => pick(r)[k] || 0))]));
}

function printTimeline(name, runs) {
  const m = medians(runs, (r) => r.marks);
  console.log(`${name} (median of ${runs.length}, ms from spawn):`);
  for (const [k, v] of Object.entries(m).sort((a, b) => a[1] - b[1])) console.log(`  ${v.toFixed(0).padStart(5)}  ${k}`);
  const c = medians(runs, (r) => r.cpu);
  console.log(`  CPU until then (ms): ${Object.entries(c).sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', ')}`);
}

async function main() {
  for (const file of [KESTO, EMPTY]) {
    if (!fs.existsSync(file)) throw new Error(`not built: ${file}`);
  }
  const { listener, stop } = await signedInApi();
  try {
    const { kesto, empty } = await alternating(RUNS, () => traceKesto(listener), traceEmpty);
    console.log(`load average before/after: ${loadavg()}`);
    printTimeline('kesto', kesto);
    printTimeline('empty window', empty);
    const kd = medians(kesto, (r) => r.dso);
    const ed = medians(empty, (r) => r.dso);
    const rows = [...new Set([...Object.keys(kd), ...Object.keys(ed)])]
      .map((k) => [k, (kd[k] || 0) - (ed[k] || 0), kd[k] || 0, ed[k] || 0])
      .sort((a, b) => Math.abs(b[1]) - Math.abs(a[1])).slice(0, 25);
    console.log('CPU until the end mark by process and library, kesto − empty (ms; median kesto / empty):');
    for (const [k, d, a, b] of rows) console.log(`  ${d >= 0 ? '+' : ''}${d.toFixed(1).padStart(6)}  ${k}  (${a.toFixed(1)} / ${b.toFixed(1)})`);
  } finally {
    await stop();
    if (!KEEP) fs.rmSync(work, { recursive: true, force: true });
  }
}

runBench(main);
