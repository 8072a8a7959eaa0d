'use strict';
// The main page's render() in Chromium with 1,000 entries in 100 folders (goal: within one
// 16 ms frame) and with 10,000 entries in 500 folders (reported). render() runs on every search
// keystroke, so each run types into the search field; "script" is the synchronous render call,
// "frame" adds the style and layout work the browser does before it can paint.
//   node bench/render-bench.js        (KESTO_BUILD_DIR picks the built documents)
const os = require('node:os');
const { openUi } = require('../tests/e2e/ui-page');

const RUNS = 25;

function makeList(entryCount, folderCount) {
  const folders = [];
  for (let i = 0; i < folderCount; i++) {
    // Ten top-level folders, the rest nested up to four levels deep.
    const parentId = i < 10 ? null : `f${Math.floor((i - 10) / 4)}`;
    folders.push({ id: `f${i}`, name: `Ordner ${i}`, parentId, icon: null, iconBackground: '#334455' });
  }
  const entries = [];
  for (let i = 0; i < entryCount; i++) {
    const e = {
      id: `e${i}`, title: `Eintrag ${i}`, folderId: i % 11 === 0 ? null : `f${i % folderCount}`,
      favorite: i % 17 === 0, notes: `Notiz ${i}`, icon: i % 5 === 0 ? 'key.svg' : null,
      iconBackground: '#223344', updatedAt: new Date(Date.UTC(2026, 0, 1) + i * 60000).toISOString(),
    };
    if (i % 3 === 0) Object.assign(e, { type: 'password', username: `user${i}`, url: `https://site${i}.example` });
    if (i % 3 === 1) Object.assign(e, { type: 'text', text: `Text ${i}`, secret: false });
    if (i % 3 === 2) Object.assign(e, { type: 'kv', pairs: [{ key: 'a', value: String(i) }, { key: 'pin', secret: true }] });
    entries.push(e);
  }
  return { folders, entries, syncSupported: false, security: { requirePasswordForSecrets: false } };
}

// The main page showing a list of that size, once it shows all of it.
async function openList(entryCount, folderCount) {
  const ui = await openUi({ api: { list: makeList(entryCount, folderCount) }, viewport: { width: 1400, height: 900 } });
  try {
    await ui.goto();
    await ui.page.waitForFunction((n) => document.getElementById('result-count').textContent === String(n),
      entryCount, { timeout: 300000 });
  } catch (error) {
    await ui.stop();
    throw error;
  }
  return ui;
}

async function measure(entryCount, folderCount) {
  const ui = await openList(entryCount, folderCount);
  try {
    return await ui.page.evaluate((runs) => {
      const search = document.getElementById('search');
      const script = [];
      const frame = [];
      for (let i = 0; i < runs; i++) {
        // Alternate between an empty query (everything listed) and a blank one (also everything,
        // after trimming), so every run renders the full list.
        search.value = i % 2 ? ' ' : '';
        const t0 = performance.now();
        search.dispatchEvent(new Event('input', { bubbles: true }));
        const t1 = performance.now();
        void document.body.offsetHeight;
        const t2 = performance.now();
        script.push(t1 - t0);
        frame.push(t2 - t0);
      }
      const stats = (xs) => {
        const s = xs.slice().sort((a, b) => a - b);
        return { median: s[Math.floor(s.length / 2)], worst: s[s.length - 1] };
      };
      return { listed: document.querySelectorAll('#entries .entry-card').length, script: stats(script), frame: stats(frame) };
    }, RUNS);
  } finally {
    await ui.stop();
  }
}

async function main() {
  const fmt = (x) => `${x.toFixed(1)} ms`;
  // Timings mean little on a busy machine; say how busy it was.
  console.log(`load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
  for (const [entries, folders, goal] of [[1000, 100, 16], [10000, 500, null]]) {
    const r = await measure(entries, folders);
    const verdict = goal === null ? '' : (r.script.median <= goal ? `  (goal ${goal} ms: met)` : `  (goal ${goal} ms: MISSED)`);
    console.log(`render() ${entries} entries / ${folders} folders, ${r.listed} cards: `
      + `script median ${fmt(r.script.median)}, worst ${fmt(r.script.worst)}; `
      + `with style and layout median ${fmt(r.frame.median)}, worst ${fmt(r.frame.worst)}${verdict}`);
  }
}

module.exports = { makeList, openList };

if (require.main === module) {
  main().catch((err) => {
    console.error(err);
    process.exitCode = 1;
  });
}
