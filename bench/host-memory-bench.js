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
const { sleep, tree, signedInApi, listLoaded, loadavg, kestoTo } = require('./signed-in');

if (relaunchInDesktopSession(__filename)) return;

const CYCLES = Number(process.argv[2]) || 1000;
const BASE = 10;
const KESTO = process.env.BENCH_KESTO || path.join(h.buildDir(), 'bin', 'kesto');

const rssKb = (pid) => Number(/^VmRSS:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

async function main() {
  if (!fs.existsSync(KESTO)) throw new Error(`not built: ${KESTO}`);
  const configDir = path.join(process.env.XDG_CONFIG_HOME, 'app.kesto.desktop');
  fs.mkdirSync(configDir, { recursive: true });
  fs.writeFileSync(path.join(configDir, 'desktop-preferences.json'),
    JSON.stringify({ autostart: false, closeToTray: false, shortcut: 'Ctrl+Shift+F9' }));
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
    if (kesto) {
      const pids = tree(kesto.pid);
      kesto.kill('SIGTERM');
      if (kesto.exitCode === null && kesto.signalCode === null) await new Promise((r) => kesto.once('exit', r));
      for (const p of pids) {
        for (let i = 0; i < 100 && fs.existsSync(`/proc/${p}`); i++) await sleep(50);
      }
    }
    await api.stop();
  }
}

console.log(`load average at start: ${loadavg()}`);
main().catch((err) => {
  console.error(err);
  process.exit(1);
});
