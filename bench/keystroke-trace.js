'use strict';
// Where a search keystroke's frame goes in Chromium: the same keystrokes as
// bench/keystroke-bench.js ("eintrag 12" typed and deleted again) and, beside them, replacing a
// plain list of as many items, each traced with the engine's own timeline; printed per action:
// the main thread's time in script, style, layout, paint and the rest, summed over the run.
//   node bench/keystroke-trace.js [entries=1000]      (KESTO_BUILD_DIR picks the built documents)
const os = require('node:os');
const { openList } = require('./render-bench');

const COUNT = Number(process.argv[2]) || 1000;
const KINDS = {
  script: ['FunctionCall', 'EvaluateScript', 'EventDispatch', 'FireAnimationFrame', 'TimerFire', 'RunMicrotasks', 'V8.Execute', 'v8.callFunction'],
  style: ['UpdateLayoutTree', 'RecalculateStyles', 'ParseHTML', 'ParseAuthorStyleSheet'],
  layout: ['Layout', 'UpdateLayerTree', 'IntersectionObserverController::computeIntersections'],
  paint: ['PrePaint', 'Paint', 'PaintImage', 'Layerize', 'Commit', 'RasterTask', 'CompositeLayers'],
  gc: ['MajorGC', 'MinorGC', 'V8.GCScavenger', 'V8.GCFinalizeMC', 'BlinkGC.AtomicPhase'],
};

async function traced(ui, action) {
  const cdp = await ui.context.newCDPSession(ui.page);
  const events = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', {
    categories: 'devtools.timeline,disabled-by-default-devtools.timeline,v8,blink.user_timing',
    transferMode: 'ReportEvents',
  });
  const frames = await ui.page.evaluate(action, COUNT);
  await cdp.send('Tracing.end');
  await done;
  await cdp.detach();
  // The renderer's main thread: complete events that no other counted event encloses.
  const main = events.find((e) => e.name === 'thread_name' && e.args && e.args.name === 'CrRendererMain');
  const ours = events.filter((e) => main && e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && e.dur);
  const kindOf = new Map();
  for (const [kind, names] of Object.entries(KINDS)) for (const name of names) kindOf.set(name, kind);
  const counted = ours.filter((e) => kindOf.has(e.name)).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const sums = {};
  const byName = {};
  let openUntil = -1;
  for (const e of counted) {
    if (e.ts < openUntil) continue;  // inside an event already counted
    sums[kindOf.get(e.name)] = (sums[kindOf.get(e.name)] || 0) + e.dur / 1000;
    byName[e.name] = (byName[e.name] || 0) + e.dur / 1000;
    openUntil = e.ts + e.dur;
  }
  return { frames, sums, byName };
}

// Run in the page: the keystrokes, each awaited to the end of its frame.
async function keystrokes() {
  const frameEnd = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const search = document.getElementById('search');
  const word = 'eintrag 12';
  const steps = [];
  for (let i = 1; i <= word.length; i++) steps.push(word.slice(0, i));
  for (let i = word.length - 1; i >= 0; i--) steps.push(word.slice(0, i));
  for (const text of steps) {
    search.value = text;
    search.dispatchEvent(new Event('input', { bubbles: true }));
    await frameEnd();
  }
  return steps.length;
}

async function plainList(count) {
  const frameEnd = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const plain = document.createElement('ul');
  document.getElementById('entries').after(plain);
  for (let n = 0; n < 20; n++) {
    plain.innerHTML = Array.from({ length: count }, (_, i) => `<li>${n} ${i}</li>`).join('');
    await frameEnd();
  }
  plain.remove();
  return 20;
}

async function main() {
  console.log(`load average: ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  const ui = await openList(COUNT, Math.max(10, COUNT / 10));
  try {
    for (const [label, action] of [['search keystroke', keystrokes], ['plain list replaced', plainList]]) {
      const { frames, sums, byName } = await traced(ui, action);
      const total = Object.values(sums).reduce((a, b) => a + b, 0);
      const parts = Object.entries(sums).sort((a, b) => b[1] - a[1])
        .map(([kind, ms]) => `${kind} ${(ms / frames).toFixed(2)} ms`).join(', ');
      console.log(`${label}, ${COUNT} entries, per action (${frames}): main thread ${(total / frames).toFixed(2)} ms: ${parts}`);
      const names = Object.entries(byName).sort((a, b) => b[1] - a[1]).slice(0, 8)
        .map(([name, ms]) => `${name} ${(ms / frames).toFixed(2)}`).join(', ');
      console.log(`  by event: ${names}`);
    }
  } finally {
    await ui.stop();
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
