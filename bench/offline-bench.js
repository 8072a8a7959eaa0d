'use strict';
// Offline cache in Chromium: remember() of a 10,000-entry list with 200 queued operations (the
// same list again, and one with an entry changed), and enqueue() on it. Goal: each under 50 ms.
// Prints the median and worst of several runs.
//   node bench/offline-bench.js        (KESTO_BUILD_DIR picks the built documents)
const h = require('../tests/e2e/support');

const RUNS = Number(process.env.BENCH_RUNS) || 9;

async function main() {
  const docs = await h.startDocumentServer();
  const browser = await h.launchBrowser();
  try {
    await new h.FakeHost().install(browser.context);
    const page = browser.page;
    page.on('crash', () => console.error('page crashed'));
    page.on('console', (m) => { if (process.env.BENCH_DEBUG) console.error('console', m.text()); });
    browser.context.on('close', () => console.error('context closed'));
    page.on('pageerror', (e) => console.error('page error', e.message));
    await page.goto(docs.url('/__harness/data-layer.html'));
    await page.waitForFunction(() => typeof window.KestoOffline === 'object');
    const result = await page.evaluate(async (runs) => {
      const O = window.KestoOffline;
      localStorage.clear();
      const folders = [];
      for (let i = 0; i < 200; i++) {
        folders.push({ id: `f${i}`, name: `Ordner ${i}`, parentId: i < 20 ? null : `f${i % 20}`, icon: null, iconBackground: '#334455', syncVersion: i + 1 });
      }
      const entries = [];
      for (let i = 0; i < 10000; i++) {
        const kind = i % 3;
        const e = { id: `e${i}`, title: `Eintrag ${i}`, folderId: `f${i % 200}`, favorite: i % 17 === 0, notes: `Notiz ${i}`, icon: null, iconBackground: '#223344', updatedAt: '2026-01-01T00:00:00.000Z', syncVersion: i + 1 };
        if (kind === 0) Object.assign(e, { type: 'password', username: `user${i}`, url: `https://site${i}.example`, hasSecrets: true });
        if (kind === 1) Object.assign(e, { type: 'text', text: `Text ${i}`, secret: false, hasSecrets: false });
        if (kind === 2) Object.assign(e, { type: 'kv', pairs: [{ key: 'a', value: String(i), secret: false }, { key: 'pin', secret: true }], hasSecrets: true });
        entries.push(e);
      }
      const data = { folders, entries, syncSupported: true, security: { requirePasswordForSecrets: false } };
      const op = (i, extra) => ({ operationId: crypto.randomUUID(), kind: 'entry', action: 'put', id: `e${3 * i + 1}`, groupId: null, expectedVersion: 3 * i + 2, value: { type: 'text', title: `Geändert ${i}`, text: 't', secret: false, folderId: 'f1' }, ...extra });
      // The starting state, 199 queued changes, written straight into storage as one record of
      // the first layout (the first write lays it out anew): building it through enqueue() would
      // only make the bench slow.
      const key = `kesto:offline:v1:${window.KESTO_CONFIG.apiBase}:1`;
      const user = { id: 1, username: 'bench' };
      const saved = JSON.stringify({ user, data: O.cleanData(data), queue: Array.from({ length: 199 }, (_, i) => O.cleanOperation(op(i))), hasSnapshot: true });
      localStorage.setItem(key, saved);
      localStorage.setItem(`kesto:offline:v1:${window.KESTO_CONFIG.apiBase}`, JSON.stringify({ user }));
      const time = async (fn) => { const t = performance.now(); await fn(); return performance.now() - t; };
      const stats = (xs) => { const s = xs.slice().sort((a, b) => a - b); return { median: s[Math.floor(s.length / 2)], max: s[s.length - 1] }; };

      // The 199-operation state is put back before each run (switching users makes the module read it again).
      const append = [];
      const merge = [];
      const remember = [];
      const rememberChanged = [];
      for (let r = 0; r < runs; r++) {
        O.activate({ id: 2, username: 'other' });
        for (const k of Object.keys(localStorage)) if (k.startsWith(`${key}:`)) localStorage.removeItem(k);
        localStorage.setItem(key, saved);
        O.activate({ id: 1, username: 'bench' });
        // a change of a record already queued (merged in place), with 199 queued
        merge.push(await time(() => O.enqueue(op(r % 199, { value: { type: 'text', title: `Wieder ${r}`, text: 'w', secret: false, folderId: 'f2' } }))));
        // a new record: the 200th operation
        append.push(await time(() => O.enqueue({ operationId: crypto.randomUUID(), kind: 'entry', action: 'put', id: `new-${r}`, groupId: null, expectedVersion: null, value: { type: 'text', title: 'Neu', text: 'n', secret: false, folderId: 'f3' } })));
        // a fresh server list with all 200 laid over it
        remember.push(await time(() => O.remember(data)));
        // the next fresh list, in which the server changed one entry
        const changed = { ...data, entries: data.entries.slice() };
        changed.entries[r * 1013] = { ...changed.entries[r * 1013], title: `Vom Server ${r}`, syncVersion: 20000 + r };
        rememberChanged.push(await time(() => O.remember(changed)));
      }
      let bytes = 0;
      for (let i = 0; i < localStorage.length; i++) bytes += localStorage.getItem(localStorage.key(i)).length;
      // What every stored change cost in the first layout: writing the whole record as one text
      // (in place of the copy, which leaves no room for two), and parsing the copy out.
      localStorage.clear();
      const parts = { stringify: [], setItem: [], parse: [] };
      const rec = JSON.parse(saved);
      for (let r = 0; r < runs; r++) {
        let text;
        parts.stringify.push(await time(() => { text = JSON.stringify(rec); }));
        parts.setItem.push(await time(() => localStorage.setItem(key, text)));
        parts.parse.push(await time(() => JSON.parse(text)));
      }
      // A fixed loop, to tell a slow or busy machine from a slow module.
      const calibration = await time(() => { let x = 0; for (let i = 0; i < 1e7; i++) x += i; return x; });
      return { calibration, floor: { stringify: stats(parts.stringify), setItem: stats(parts.setItem), parse: stats(parts.parse) }, queued: O.status().pending, storedChars: bytes, remember: stats(remember), rememberChanged: stats(rememberChanged), enqueueAppend: stats(append), enqueueMerge: stats(merge) };
    }, RUNS);
    const fmt = (s) => `median ${s.median.toFixed(1)} ms, worst ${s.max.toFixed(1)} ms`;
    console.log(`offline cache, 10,000 entries, ${result.queued} queued, record ${(result.storedChars / 1e6).toFixed(2)} M chars, ${RUNS} runs`);
    console.log(`  calibration loop (1e7 additions; about 10 ms on an idle machine): ${result.calibration.toFixed(1)} ms`);
    console.log(`  remember (200 queued laid over): ${fmt(result.remember)}`);
    console.log(`  remember, one entry changed:     ${fmt(result.rememberChanged)}`);
    console.log(`  enqueue, append 200th:           ${fmt(result.enqueueAppend)}`);
    console.log(`  enqueue, merge:                  ${fmt(result.enqueueMerge)}`);
    console.log(`  one stored change as a single record (the first layout): stringify ${result.floor.stringify.median.toFixed(1)} + setItem ${result.floor.setItem.median.toFixed(1)} + parse ${result.floor.parse.median.toFixed(1)} ms (medians)`);
    const ok = [result.remember, result.rememberChanged, result.enqueueAppend, result.enqueueMerge].every((s) => s.median < 50);
    console.log(ok ? 'goal (< 50 ms) met' : 'goal (< 50 ms) missed');
  } finally {
    await browser.close();
    await docs.stop();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
