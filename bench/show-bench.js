'use strict';
// The window on the global shortcut: from the key event of the stored shortcut (sent with XTest)
// until the screen holds the window's page again, pixel for pixel as before it was hidden (the
// list's cards, not merely a mapped window), for the real kesto signed in with its list loaded,
// beside an empty WebKitGTK window (bench/empty_webview) that holds the same kind of key grab
// and shows its hidden window on it. Both sit hidden for HIDE seconds before each press; each
// round also measures a press after a short hide (1 s). Goal: kesto ≤ 1.2× the empty window
// after the long hide (medians).
//   node bench/show-bench.js [rounds=7] [hide seconds=15]   (runs in its own desktop session)
// Printed per press: the time until the window was mapped and until its pixels were back
// (bench/show_probe).
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../tests/e2e/support');
const { relaunchInDesktopSession } = require('./desktop-session');
const {
  sleep, signedInApi, listLoaded, median, loadavg, writePreferences, stopTree, runBench,
} = require('./signed-in');

if (relaunchInDesktopSession(__filename)) return;

const ROUNDS = Number(process.argv[2]) || 7;
const HIDE_S = Number(process.argv[3]) || 15;
const SHORT_HIDE_MS = 1000;
const KESTO = process.env.BENCH_KESTO || path.join(h.buildDir(), 'bin', 'kesto');
const EMPTY = path.join(h.buildDir(), 'bench', 'empty_webview');
const PROBE = path.join(h.buildDir(), 'bench', 'show_probe');
const KESTO_KEYS = 'ctrl+shift+F9';
const EMPTY_KEYS = 'ctrl+shift+F10';

function windowId(name) {
  try {
    return execFileSync('xdotool', ['search', '--name', `^${name}$`], { encoding: 'utf8' }).trim().split('\n')[0];
  } catch {
    return '';
  }
}
function visible(name) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${name}$`], { encoding: 'utf8' }).trim() !== '';
  } catch {
    return false;
  }
}
function geometry(id) {
  const out = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' });
  const value = (key) => Number(new RegExp(`^${key}=(\\d+)`, 'm').exec(out)[1]);
  return { x: value('X'), y: value('Y'), w: value('WIDTH'), h: value('HEIGHT') };
}

// The probe answers one line per command.
function startProbe() {
  const child = spawn(PROBE, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  let buffer = '';
  const waiting = [];
  child.stdout.on('data', (d) => {
    buffer += d;
    let at;
    while ((at = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, at);
      buffer = buffer.slice(at + 1);
      const w = waiting.shift();
      if (w) w(line);
    }
  });
  return {
    ask: (line) => new Promise((resolve) => { waiting.push(resolve); child.stdin.write(`${line}\n`); }),
    stop: () => child.kill(),
  };
}

// Presses `keys` (a toggle) until the window called `name` is in the state wanted.
async function toggleTo(name, keys, wanted) {
  for (let i = 0; i < 20; i++) {
    if (visible(name) === wanted) return;
    execFileSync('xdotool', ['key', keys]);
    const end = Date.now() + 3000;
    while (Date.now() < end && visible(name) !== wanted) await sleep(50);
  }
  if (visible(name) !== wanted) throw new Error(`${name} never became ${wanted ? 'visible' : 'hidden'}`);
}

// Waits until the region's pixels stop changing, then answers their hash.
async function settledHash(probe, area) {
  let last = '';
  for (let same = 0, i = 0; i < 200; i++) {
    const hash = (await probe.ask(`ref ${area}`)).split(' ')[1];
    same = hash === last ? same + 1 : 0;
    last = hash;
    if (same >= 5) return hash;
    await sleep(200);
  }
  throw new Error('the window never stopped changing');
}

async function main() {
  for (const file of [KESTO, EMPTY, PROBE]) {
    if (!fs.existsSync(file)) throw new Error(`not built: ${file}`);
  }
  writePreferences();
  const api = await signedInApi();
  let kesto = null;
  let empty = null;
  const probe = startProbe();
  try {
    kesto = spawn(KESTO, [], { stdio: ['ignore', 'ignore', 'ignore'] });
    await listLoaded(api.listener);
    empty = spawn(EMPTY, ['--grab', 'F10'], { stdio: ['ignore', 'pipe', 'ignore'] });
    await new Promise((resolve) => empty.stdout.on('data', (d) => { if (String(d).includes('LOADED')) resolve(); }));

    // The windows lie on top of each other: each is measured while the other is hidden. The
    // region is the list's part of kesto's window (below the toolbar, away from the search
    // field's caret) and the page's text in the empty one.
    await toggleTo('kesto-bench-empty', EMPTY_KEYS, false);
    await toggleTo('Kesto', KESTO_KEYS, true);
    const k = geometry(windowId('Kesto'));
    const kestoArea = [k.x + Math.round(k.w * 0.3), k.y + Math.round(k.h * 0.35), Math.round(k.w * 0.6), Math.round(k.h * 0.5)].join(' ');
    const kestoHash = await settledHash(probe, kestoArea);
    if (process.env.BENCH_SHOT) execFileSync('import', ['-window', 'root', process.env.BENCH_SHOT]);
    await toggleTo('Kesto', KESTO_KEYS, false);
    await toggleTo('kesto-bench-empty', EMPTY_KEYS, true);
    const e = geometry(windowId('kesto-bench-empty'));
    const emptyArea = [e.x, e.y, Math.min(300, e.w), Math.min(60, e.h)].join(' ');
    const emptyHash = await settledHash(probe, emptyArea);
    await toggleTo('kesto-bench-empty', EMPTY_KEYS, false);

    const results = { kesto: { long: [], short: [] }, empty: { long: [], short: [] } };
    const press = async (who, keys, area, hash, name) => {
      const answer = await probe.ask(`press ${keys} ${area} ${hash}`);
      const [word, mapped, painted, damages] = answer.split(' ');
      if (word !== 'SHOWN') throw new Error(`${who}: ${answer}`);
      // The probe's keys may be seen before the window is shown (it was mapped): wait for it.
      for (let i = 0; i < 100 && !visible(name); i++) await sleep(20);
      return { mapped: Number(mapped), painted: Number(painted), damages: Number(damages) };
    };
    for (let round = 0; round < ROUNDS; round++) {
      // Both hidden since here.
      await sleep(HIDE_S * 1000);
      results.kesto.long.push(await press('kesto', KESTO_KEYS, kestoArea, kestoHash, 'Kesto'));
      await toggleTo('Kesto', KESTO_KEYS, false);
      await sleep(SHORT_HIDE_MS);
      results.kesto.short.push(await press('kesto', KESTO_KEYS, kestoArea, kestoHash, 'Kesto'));
      await toggleTo('Kesto', KESTO_KEYS, false);
      results.empty.long.push(await press('empty', EMPTY_KEYS, emptyArea, emptyHash, 'kesto-bench-empty'));
      await toggleTo('kesto-bench-empty', EMPTY_KEYS, false);
      await sleep(SHORT_HIDE_MS);
      results.empty.short.push(await press('empty', EMPTY_KEYS, emptyArea, emptyHash, 'kesto-bench-empty'));
      await toggleTo('kesto-bench-empty', EMPTY_KEYS, false);
      const last = (r) => `${r.mapped.toFixed(1)}/${r.painted.toFixed(1)} ms`;
      console.log(`  round ${round + 1}: kesto ${last(results.kesto.long.at(-1))} (short hide ${last(results.kesto.short.at(-1))}), `
        + `empty ${last(results.empty.long.at(-1))} (short hide ${last(results.empty.short.at(-1))})  [mapped/painted]`);
    }
    console.log(`load average after: ${loadavg()}`);
    const m = (runs, key) => median(runs.map((r) => r[key]));
    for (const [label, which] of [[`after ${HIDE_S} s hidden`, 'long'], ['after a short hide', 'short']]) {
      const kp = m(results.kesto[which], 'painted');
      const ep = m(results.empty[which], 'painted');
      console.log(`${label} (median of ${ROUNDS}): key → page on screen: kesto ${kp.toFixed(1)} ms, empty window `
        + `${ep.toFixed(1)} ms, ratio ${(kp / ep).toFixed(2)}`
        + `${which === 'long' ? ` (goal ≤ 1.2: ${kp / ep <= 1.2 ? 'met' : 'MISSED'})` : ''}; `
        + `key → mapped: kesto ${m(results.kesto[which], 'mapped').toFixed(1)} ms, empty window ${m(results.empty[which], 'mapped').toFixed(1)} ms`);
    }
  } finally {
    probe.stop();
    await stopTree(kesto);
    await stopTree(empty);
    await api.stop();
  }
}

runBench(main);
