'use strict';
// A search keystroke in the main page (Chromium), from the input event to the end of the next
// frame, beside replacing a plain list of as many items in the same page and beside an empty
// frame. Each run types "eintrag 12" one character at a time and deletes it again, so the list
// narrows and grows back as it does under a user's fingers. Goals: with 1,000 entries at most half
// the plain list's time; with 10,000 entries at most 100 ms.
//   node bench/keystroke-bench.js        (KESTO_BUILD_DIR picks the built documents)
const os = require('node:os');
const { openList } = require('./render-bench');

const ROUNDS = Number(process.env.BENCH_ROUNDS) || 3;

async function measure(entryCount, folderCount) {
  const ui = await openList(entryCount, folderCount);
  try {
    return await ui.page.evaluate(async ({ rounds, count }) => {
      // The end of the next frame: a task posted from the frame's animation callback runs once the
      // frame's style, layout and paint are done.
      const frameEnd = () => new Promise((resolve) => requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(performance.now());
        channel.port2.postMessage(null);
      }));
      const search = document.getElementById('search');
      const word = 'eintrag 12';
      const steps = [];
      for (let i = 1; i <= word.length; i++) steps.push(word.slice(0, i));
      for (let i = word.length - 1; i >= 0; i--) steps.push(word.slice(0, i));

      const plain = document.createElement('ul');
      plain.style.cssText = 'margin:0;padding:0;list-style:none';
      document.getElementById('entries').after(plain);
      const plainItems = (tag) => Array.from({ length: count }, (_, i) => `<li>${tag} ${i}</li>`).join('');

      const keystroke = [];
      const replace = [];
      const empty = [];
      await frameEnd();
      for (let r = 0; r < rounds; r++) {
        for (const text of steps) {
          let t0 = performance.now();
          search.value = text;
          search.dispatchEvent(new Event('input', { bubbles: true }));
          keystroke.push((await frameEnd()) - t0);

          t0 = performance.now();
          plain.innerHTML = plainItems(`${r}-${text}`);
          replace.push((await frameEnd()) - t0);

          t0 = performance.now();
          empty.push((await frameEnd()) - t0);
        }
      }
      plain.remove();
      const stats = (xs) => {
        const s = xs.slice().sort((a, b) => a - b);
        return { median: s[Math.floor(s.length / 2)], worst: s[s.length - 1] };
      };
      return { keystroke: stats(keystroke), replace: stats(replace), empty: stats(empty), keys: keystroke.length };
    }, { rounds: ROUNDS, count: entryCount });
  } finally {
    await ui.stop();
  }
}

async function main() {
  const fmt = (s) => `median ${s.median.toFixed(1)} ms, worst ${s.worst.toFixed(1)} ms`;
  console.log(`load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
  for (const [entries, folders] of [[1000, 100], [10000, 500]]) {
    const r = await measure(entries, folders);
    const ratio = r.keystroke.median / r.replace.median;
    console.log(`${entries} entries, ${r.keys} keystrokes: keystroke ${fmt(r.keystroke)}; `
      + `plain ${entries}-item list replaced ${fmt(r.replace)}; empty frame ${fmt(r.empty)}; `
      + `ratio ${ratio.toFixed(2)}${entries === 1000 ? ' (goal ≤ 0.5)' : ' (goal: keystroke ≤ 100 ms)'}`);
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
