'use strict';
// The host's own memory over a day of hiding and showing: the real kesto, signed in with its list
// loaded, hidden into the tray and shown again with its stored shortcut, cycle after cycle (every
// hide sends the page kesto:hidden, which wipes its confidential views and locks the values on
// the server). The host process's RSS (not its web and network processes: those are the page's,
// bench/memory-bench.js) after the first 10 cycles and at the end. Goal: within 5 %.
//   node bench/host-memory-bench.js [cycles=1000]   (runs inside its own private desktop session)
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../tests/e2e/support');
const { relaunchInDesktopSession } = require('./desktop-session');
const {
  sleep, signedInApi, listLoaded, loadavg, kestoTo, writePreferences, stopTree, runBench,
} = require('./signed-in');

if (relaunchInDesktopSession(__filename)) return;

const CYCLES = Number(process.argv[2]) || 1000;
const BASE = 10;
const KESTO = process.env.BENCH_KESTO || path.join(h.buildDir(), 'bin', 'kesto');

const rssKb = (pid) => Number(/^VmRSS:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

async function main() {
  if (!fs.existsSync(KESTO)) throw new Error(`not built: ${KESTO}`);
  writePreferences();
  const api = await signedInApi();
  let kesto = null;
  try {
    kesto = spawn(KESTO, [], { stdio: ['ignore', 'ignore', 'ignore'] });
    await listLoaded(api.listener);
    const cycle = async () => {
      await kestoTo(false, 20);
      await kestoTo(true, 20);
    };
    for (let i = 0; i < BASE; i++) await cycle();
    await sleep(2000);
    const base = rssKb(kesto.pid);
    const started = Date.now();
    for (let i = BASE; i < CYCLES; i++) {
      await cycle();
      if ((i + 1) % 100 === 0 && i + 1 < CYCLES) console.log(`  after ${i + 1} cycles: host RSS ${(rssKb(kesto.pid) / 1024).toFixed(1)} MB`);
    }
    await sleep(2000);
    const end = rssKb(kesto.pid);
    const change = (end / base - 1) * 100;
    console.log(`load average at the end: ${loadavg()}; ${((Date.now() - started) / (CYCLES - BASE)).toFixed(0)} ms per cycle; `
      + `${api.listener.requests.length} API requests`);
    console.log(`host RSS: after ${BASE} cycles ${(base / 1024).toFixed(1)} MB, after ${CYCLES} ${(end / 1024).toFixed(1)} MB, `
      + `change ${change >= 0 ? '+' : ''}${change.toFixed(1)} % (goal within 5 %: ${Math.abs(change) <= 5 ? 'met' : 'MISSED'})`);
  } finally {
    await stopTree(kesto);
    await api.stop();
  }
}

runBench(main);
