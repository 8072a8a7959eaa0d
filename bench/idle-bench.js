'use strict';
// Nothing running while the window sits in the tray: CPU time and context switches of the whole
// process tree (host, web process, network process, their sandbox; per thread, from /proc) of
// the real kesto, signed in with its list loaded, beside an empty WebKitGTK window
// (bench/empty_webview) running at the same time:
//   - hidden: kesto hidden with its stored shortcut (as a user hides it into the tray; the page
//     hears kesto:hidden), the empty window hidden; both measured over the same window of time;
//   - shown: both shown again and left idle, measured the same way.
// Each round measures both states; medians over the rounds. Goals: hidden ≤ 1.0× the empty
// window, shown ≤ 1.1× (CPU time and switches each). Per thread: the threads of kesto's tree
// that ran most, summed by process and thread name over all rounds, to see what wakes.
//   node bench/idle-bench.js [seconds=60] [rounds=3]   (runs inside its own private desktop session)
// Threads are sampled every 250 ms, so a thread that lives and ends between two samples is not
// seen; the process's own total (which keeps ended threads' time, in 10 ms ticks) shows that as
// "ended threads".
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../tests/e2e/support');
const { relaunchInDesktopSession } = require('./desktop-session');
const {
  sleep, tree, signedInApi, listLoaded, median, loadavg, kestoTo, writePreferences, stopTree, runBench,
} = require('./signed-in');

if (relaunchInDesktopSession(__filename)) return;

const SECONDS = Number(process.argv[2]) || 60;
const ROUNDS = Number(process.argv[3]) || 3;
const SETTLE_MS = 5000;  // after hiding or showing, before the measured window starts
const KESTO = process.env.BENCH_KESTO || path.join(h.buildDir(), 'bin', 'kesto');
const EMPTY = process.env.BENCH_EMPTY || path.join(h.buildDir(), 'bench', 'empty_webview');
const SHORTCUT = 'Ctrl+Shift+F9';
const TICK_NS = 1e9 / 100;  // USER_HZ

const readText = (file) => { try { return fs.readFileSync(file, 'utf8'); } catch { return null; } };

// One look at every thread of the tree: tid → { proc, name, ns, switches }, and per process its
// own total (ticks, ended threads included).
function look(root) {
  const threads = new Map();
  const procs = new Map();
  for (const pid of tree(root)) {
    const stat = readText(`/proc/${pid}/stat`);
    if (!stat) continue;
    const procName = (readText(`/proc/${pid}/comm`) || '?').trim();
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    procs.set(pid, { name: procName, ticks: Number(f[11]) + Number(f[12]) });
    let tids = [];
    try { tids = fs.readdirSync(`/proc/${pid}/task`); } catch { continue; }
    for (const tid of tids) {
      const sched = readText(`/proc/${pid}/task/${tid}/schedstat`);
      const status = readText(`/proc/${pid}/task/${tid}/status`);
      if (!sched || !status) continue;
      const name = /^Name:\s*(.*)$/m.exec(status)[1];
      const switches = Number(/^voluntary_ctxt_switches:\s*(\d+)/m.exec(status)[1])
        + Number(/^nonvoluntary_ctxt_switches:\s*(\d+)/m.exec(status)[1]);
      threads.set(`${pid}/${tid}`, { proc: procName, name, ns: Number(sched.split(' ')[0]), switches });
    }
  }
  return { threads, procs };
}

// Samples the tree under `root` for `ms`; answers the totals and the per-thread rows.
async function measureTree(root, ms) {
  const first = look(root);
  const last = new Map(first.threads);
  const born = new Set();
  const end = Date.now() + ms;
  let final = first;
  while (Date.now() < end) {
    await sleep(Math.min(250, Math.max(0, end - Date.now())));
    final = look(root);
    for (const [tid, t] of final.threads) {
      if (!first.threads.has(tid)) born.add(tid);
      last.set(tid, t);
    }
  }
  const rows = [];
  for (const [tid, t] of last) {
    const before = first.threads.get(tid) || { ns: 0, switches: 0 };
    const ns = t.ns - before.ns;
    const switches = t.switches - before.switches;
    if (ns || switches) rows.push({ key: `${t.proc}/${t.name}`, ns, switches, born: born.has(tid) });
  }
  const threadNs = rows.reduce((a, r) => a + r.ns, 0);
  let procNs = 0;
  for (const [pid, p] of final.procs) {
    const before = first.procs.get(pid);
    if (before) procNs += (p.ticks - before.ticks) * TICK_NS;
  }
  return {
    cpu: Math.max(threadNs, procNs) / 1e9,
    ended: Math.max(0, procNs - threadNs) / 1e9,
    switches: rows.reduce((a, r) => a + r.switches, 0),
    born: born.size,
    rows,
  };
}

function lines(child) {
  let out = '';
  const waiters = [];
  child.stdout.on('data', (d) => {
    out += d;
    for (const w of waiters.slice()) {
      if (out.includes(w.text)) { waiters.splice(waiters.indexOf(w), 1); out = ''; w.resolve(); }
    }
  });
  return (text) => new Promise((resolve) => {
    if (out.includes(text)) { out = ''; resolve(); } else waiters.push({ text, resolve });
  });
}

function summary(label, kesto, empty, goal) {
  const k = { cpu: median(kesto.map((r) => r.cpu)), sw: median(kesto.map((r) => r.switches)) };
  const e = { cpu: median(empty.map((r) => r.cpu)), sw: median(empty.map((r) => r.switches)) };
  const verdict = (x) => (x <= goal ? 'met' : 'MISSED');
  console.log(`${label}, ${SECONDS} s (median of ${kesto.length}): `
    + `CPU kesto ${k.cpu.toFixed(3)} s, empty window ${e.cpu.toFixed(3)} s, ratio ${(k.cpu / e.cpu).toFixed(2)} `
    + `(goal ≤ ${goal}: ${verdict(k.cpu / e.cpu)}); switches kesto ${k.sw}, empty window ${e.sw}, `
    + `ratio ${(k.sw / e.sw).toFixed(2)} (goal ≤ ${goal}: ${verdict(k.sw / e.sw)})`);
  console.log(`  kesto runs: ${kesto.map((r) => `${r.cpu.toFixed(3)} s/${r.switches}`).join(', ')}; `
    + `threads started meanwhile ${kesto.map((r) => r.born).join(' ')}; ended threads' CPU `
    + `${kesto.map((r) => r.ended.toFixed(2)).join(' ')} s`);
  console.log(`  empty runs: ${empty.map((r) => `${r.cpu.toFixed(3)} s/${r.switches}`).join(', ')}; `
    + `threads started meanwhile ${empty.map((r) => r.born).join(' ')}`);
  for (const [who, runs] of [['kesto', kesto], ['empty', empty]]) {
    const sums = new Map();
    for (const run of runs) {
      for (const r of run.rows) {
        const s = sums.get(r.key) || { ns: 0, switches: 0, born: 0 };
        s.ns += r.ns; s.switches += r.switches; s.born += r.born ? 1 : 0;
        sums.set(r.key, s);
      }
    }
    const top = [...sums].sort((a, b) => b[1].ns - a[1].ns).slice(0, 10)
      .map(([key, s]) => `${key} ${(s.ns / 1e6 / runs.length).toFixed(1)} ms/${(s.switches / runs.length).toFixed(0)}`
        + `${s.born ? ` (${s.born} new)` : ''}`);
    console.log(`  ${who} threads (per round): ${top.join('; ')}`);
  }
}

async function main() {
  for (const file of [KESTO, EMPTY]) {
    if (!fs.existsSync(file)) throw new Error(`not built: ${file}`);
  }
  writePreferences();
  const api = await signedInApi();
  let kesto = null;
  let empty = null;
  try {
    kesto = spawn(KESTO, [], { stdio: ['ignore', 'ignore', 'ignore'] });
    await listLoaded(api.listener);
    empty = spawn(EMPTY, [], { stdio: ['ignore', 'pipe', 'ignore'] });
    const emptySays = lines(empty);
    await emptySays('LOADED');
    const results = { hidden: { kesto: [], empty: [] }, shown: { kesto: [], empty: [] } };
    for (let round = 0; round < ROUNDS; round++) {
      await kestoTo(false);
      empty.kill('SIGUSR1');
      await emptySays('HIDDEN');
      await sleep(SETTLE_MS);
      const before = api.listener.requests.length;
      let [k, e] = await Promise.all([measureTree(kesto.pid, SECONDS * 1000), measureTree(empty.pid, SECONDS * 1000)]);
      k.requests = api.listener.requests.slice(before).map((r) => `${r.method} ${r.path}`);
      results.hidden.kesto.push(k);
      results.hidden.empty.push(e);
      if (k.requests.length) console.log(`  requests while hidden (round ${round + 1}): ${k.requests.join(', ')}`);

      await kestoTo(true);
      empty.kill('SIGUSR2');
      await emptySays('SHOWN');
      await sleep(SETTLE_MS);
      [k, e] = await Promise.all([measureTree(kesto.pid, SECONDS * 1000), measureTree(empty.pid, SECONDS * 1000)]);
      results.shown.kesto.push(k);
      results.shown.empty.push(e);
    }
    console.log(`load average after: ${loadavg()}`);
    summary('hidden in the tray', results.hidden.kesto, results.hidden.empty, 1.0);
    summary('shown and idle', results.shown.kesto, results.shown.empty, 1.1);
  } finally {
    await stopTree(kesto);
    await stopTree(empty);
    await api.stop();
  }
}

runBench(main);
