'use strict';
// No growth over a day of use, in Chromium through the page: cycles of what a user does all day
// (search, open an entry's detail, unlock with the account password, reveal the password, copy
// it, close the detail, hide the window into the tray, show it again), with the page's JS heap
// after a forced garbage collection and its DOM node count (live and detached, also after the
// collection) and its event listeners read after the first 10 cycles and at the end. Goal: each
// within 5 % of its value after 10 cycles.
//   node bench/memory-bench.js [cycles=1000] [--heap-groups]   (KESTO_BUILD_DIR picks the built documents)
// With --heap-groups, a heap snapshot after the first 10 cycles and one at the end say where the
// heap grew: the groups of objects (by constructor, or by kind for strings, code and V8's own
// structures) that grew most, with their counts.
// The API is scripted (bench/render-bench.js's list of 1,000 entries, the detail, the unlock and
// the lock), the host is the test's fake bridge: hiding is its kesto:hidden event, showing the
// window's focus event the page answers with a refresh.
const os = require('node:os');
const { openUi } = require('../tests/e2e/ui-page');
const { makeList } = require('./render-bench');

const CYCLES = Number(process.argv[2]) || 1000;
const HEAP_GROUPS = process.argv.includes('--heap-groups');
const BASE = 10;
const MARK = Math.max(10, Math.round(CYCLES / 100) * 10);  // a line every tenth of the run
const API = 'https://127.0.0.1:8443';

// Twice: what one collection frees may let the next free more (weak maps, finalisers).
async function collect(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
}

async function figures(page, cdp) {
  await collect(cdp);
  const heap = await cdp.send('Runtime.getHeapUsage');
  const dom = await cdp.send('Memory.getDOMCounters');
  const live = await page.evaluate(() => document.getElementsByTagName('*').length);
  return { heap: heap.usedSize, nodes: dom.nodes, listeners: dom.jsEventListeners, live };
}

// Sizes and counts of a heap snapshot's objects by group, after the same collections.
async function heapGroups(cdp) {
  await collect(cdp);
  const chunks = [];
  const onChunk = (event) => chunks.push(event.chunk);
  cdp.on('HeapProfiler.addHeapSnapshotChunk', onChunk);
  await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  cdp.off('HeapProfiler.addHeapSnapshotChunk', onChunk);
  const { snapshot, nodes, strings } = JSON.parse(chunks.join(''));
  const fields = snapshot.meta.node_fields;
  const kinds = snapshot.meta.node_types[0];
  const [type, name, size] = ['type', 'name', 'self_size'].map((field) => fields.indexOf(field));
  const named = new Set(['object', 'closure', 'native', 'hidden', 'array', 'synthetic', 'object shape']);
  const groups = new Map();
  for (let i = 0; i < nodes.length; i += fields.length) {
    const kind = kinds[nodes[i + type]];
    const key = named.has(kind) ? `${kind} ${strings[nodes[i + name]].slice(0, 60)}` : `(${kind})`;
    const group = groups.get(key) || { bytes: 0, count: 0 };
    group.bytes += nodes[i + size];
    group.count += 1;
    groups.set(key, group);
  }
  return groups;
}

function printGrowth(before, after) {
  const rows = [...after].map(([key, a]) => {
    const b = before.get(key) || { bytes: 0, count: 0 };
    return { key, bytes: a.bytes - b.bytes, count: a.count - b.count, was: b };
  }).sort((x, y) => y.bytes - x.bytes);
  const total = rows.reduce((sum, row) => sum + row.bytes, 0);
  console.log(`heap snapshot growth, all groups: ${(total / 1024).toFixed(0)} KB; the largest:`);
  for (const row of rows.slice(0, 12)) {
    console.log(`  ${row.key}: +${(row.bytes / 1024).toFixed(1)} KB (${row.count >= 0 ? '+' : ''}${row.count} objects; was ${(row.was.bytes / 1024).toFixed(1)} KB in ${row.was.count})`);
  }
}

async function main() {
  console.log(`load average at start: ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  const list = makeList(1000, 100);
  const ui = await openUi({ api: { list, settings: { requirePasswordForSecrets: true } }, viewport: { width: 1400, height: 900 } });
  try {
    let locked = true;
    const cors = {
      'access-control-allow-origin': ui.docs.origin,
      'access-control-allow-headers': 'authorization, content-type, csrf-token',
      'access-control-allow-methods': 'GET, POST, PUT, DELETE',
    };
    // Routes added later are asked first: the detail, the unlock and the lock.
    await ui.context.route(`${API}/kesto/**`, async (route) => {
      const request = route.request();
      const { pathname } = new URL(request.url());
      if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
      const json = (status, body) => route.fulfill({ status, headers: { ...cors, 'content-type': 'application/json' }, body: JSON.stringify(body) });
      if (pathname === '/kesto/unlock') { locked = false; return json(200, { unlocked: true }); }
      if (pathname === '/kesto/lock') { locked = true; return route.fulfill({ status: 204, headers: cors }); }
      const detail = /^\/kesto\/entries\/([^/]+)$/.exec(pathname);
      if (detail) {
        if (locked) return json(423, { message: 'Vertrauliche Werte sind gesperrt.' });
        const entry = list.entries.find((e) => e.id === decodeURIComponent(detail[1]));
        return entry ? json(200, { entry: { ...entry, password: `geheim-${entry.id}-${Date.now()}` } }) : json(404, { message: 'Nicht gefunden.' });
      }
      return route.fallback();
    });
    await ui.goto();
    const { page } = ui;
    await page.waitForFunction(() => document.getElementById('result-count').textContent === '1000');
    const cdp = await ui.context.newCDPSession(page);

    // Each cycle runs inside the page with the DOM's own calls: driving it from outside would
    // leave the driver's references to the elements it touched (about 80 nodes a cycle), which
    // are no part of the program.
    let n = 0;
    async function cycle() {
      // A different password entry each time (every third entry is one), found by searching for
      // its title; three-digit numbers make the title match that entry alone.
      const id = `e${102 + ((n++ * 21) % 897)}`;
      const title = list.entries.find((e) => e.id === id).title;
      await page.evaluate(async ([id, title]) => {
        const q = (selector) => document.querySelector(selector);
        const until = async (what, check) => {
          for (const end = Date.now() + 60000; Date.now() < end;) {
            const value = check();
            if (value) return value;
            await new Promise((resolve) => setTimeout(resolve, 10));
          }
          throw new Error(`timed out waiting for ${what} (search "${q('#search').value}", ${q('#result-count').textContent} listed, ${document.querySelectorAll('#entries [data-open]').length} cards, scroll ${window.scrollY})`);
        };
        const search = q('#search');
        search.value = title;
        search.dispatchEvent(new Event('input', { bubbles: true }));
        (await until('the card', () => q(`[data-open="${id}"]`))).click();
        // The lock sent on the last hide may still be on its way: then the values come at once.
        await until('the unlock or the detail', () => q('#unlock-dialog[open]') || q('#detail-content [data-reveal="1"]'));
        if (q('#unlock-dialog[open]')) {
          q('#unlock-password').value = 'konto-passwort';
          q('#unlock-submit').click();
        }
        (await until('the detail', () => q('#detail-content [data-reveal="1"]'))).click();
        await until('the revealed value', () => q('[data-reveal="1"][aria-pressed="true"]'));
        q('[data-copy="1"]').click();
        await until('the toast', () => q('#toast').textContent !== '');
        q('#detail-dialog [data-close="detail-dialog"]').click();
        await until('the detail to close', () => !q('dialog[open]'));
        search.value = '';
        search.dispatchEvent(new Event('input', { bubbles: true }));
        window.__kestoFake.emitHostEvent('kesto:hidden', null);
        // Shown again: the window gains the focus; the page refreshes its list once in a while.
        window.dispatchEvent(new Event('focus'));
        await until('the whole list', () => q('#result-count').textContent === '1000');
      }, [id, title]);
    }

    for (let i = 0; i < BASE; i++) await cycle();
    const baseGroups = HEAP_GROUPS ? await heapGroups(cdp) : null;
    const base = await figures(page, cdp);
    const started = Date.now();
    for (let i = BASE; i < CYCLES; i++) {
      await cycle();
      if ((i + 1) % MARK === 0 && i + 1 < CYCLES) {
        const f = await figures(page, cdp);
        console.log(`  after ${i + 1} cycles: heap ${(f.heap / 1048576).toFixed(2)} MB, nodes ${f.nodes} (${f.live} in the document), listeners ${f.listeners}`);
      }
    }
    const end = await figures(page, cdp);
    if (HEAP_GROUPS) printGrowth(baseGroups, await heapGroups(cdp));
    console.log(`load average at the end: ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}; `
      + `${((Date.now() - started) / (CYCLES - BASE)).toFixed(0)} ms per cycle`);
    const row = (label, a, b, unit = (x) => String(x)) => {
      const change = (b / a - 1) * 100;
      console.log(`${label}: after ${BASE} cycles ${unit(a)}, after ${CYCLES} ${unit(b)}, `
        + `change ${change >= 0 ? '+' : ''}${change.toFixed(1)} % (goal within 5 %: ${Math.abs(change) <= 5 ? 'met' : 'MISSED'})`);
    };
    row('JS heap after GC', base.heap, end.heap, (x) => `${(x / 1048576).toFixed(2)} MB`);
    row('DOM nodes after GC', base.nodes, end.nodes);
    row('event listeners', base.listeners, end.listeners);
    console.log(`  (nodes in the document: ${base.live} → ${end.live})`);
    if (ui.errors.length) console.log(`page errors: ${ui.errors.slice(0, 3).join('; ')}`);
  } finally {
    await ui.stop();
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
