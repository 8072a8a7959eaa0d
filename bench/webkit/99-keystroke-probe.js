// The measuring loop of bench/keystroke-bench.js, the same in both engines. Chromium runs it from
// the driver; the benchmark build of the host has this file joined to the end of app.js, where it
// waits for the list and prints its result. The loop types "eintrag 12" into the search field one
// character at a time and deletes it again, beside replacing a plain list of as many items and
// beside an empty frame, each action starting at a different point of a frame as real input does.
async function typeAndMeasure({ rounds, count }) {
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
  let n = 0;
  const atPhase = async () => {
    await frameEnd();
    const until = performance.now() + ((n++ * 0.618034) % 1) * 16.6;
    while (performance.now() < until) { /* the input arrives part way into a frame */ }
  };
  const plain = document.createElement('ul');
  plain.style.cssText = 'margin:0;padding:0;list-style:none';
  document.getElementById('entries').after(plain);
  const plainItems = (tag) => Array.from({ length: count }, (_, i) => `<li>${tag} ${i}</li>`).join('');
  const keystroke = [];
  const keystrokeAt = [];  // when each began, in ms since the epoch (to find it in a trace)
  const replace = [];
  const empty = [];
  for (let r = 0; r < rounds; r++) {
    for (const text of steps) {
      await atPhase();
      let t0 = performance.now();
      keystrokeAt.push(performance.timeOrigin + t0);
      search.value = text;
      search.dispatchEvent(new Event('input', { bubbles: true }));
      keystroke.push((await frameEnd()) - t0);

      await atPhase();
      t0 = performance.now();
      plain.innerHTML = plainItems(`${r}-${text}`);
      replace.push((await frameEnd()) - t0);

      await atPhase();
      t0 = performance.now();
      empty.push((await frameEnd()) - t0);
    }
  }
  plain.remove();
  return { count, steps, keystroke, keystrokeAt, replace, empty };
}

if (typeof module === 'object' && module.exports) {
  module.exports = { typeAndMeasure };
} else {
  (async () => {
    const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    while (!model.loaded || $('result-count').textContent !== String(model.data.entries.length)) await pause(50);
    await pause(500);
    const result = await typeAndMeasure({ rounds: 3, count: model.data.entries.length });
    console.log(`KEYSTROKE-BENCH ${JSON.stringify(result)}`);
  })();
}
