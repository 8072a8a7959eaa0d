'use strict';
// The main views in the real host (WebKitGTK under the private desktop session's X server),
// started signed in from the keyring with the window untouched, as after a normal restart: the
// folder cards are there, and after "Neuer Ordner" typing goes into the dialog's first field.
// What the page shows is read from the accessibility tree, which leaves out what is not
// displayed; how the dialogs look, from screenshots of the window.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./support');
const {
  xdotool, until, visibleWindow, stopHost, screenReader, storeSession, clearStoredSession, homeWithServer,
} = require('./support/real-host');

const HOST = path.join(h.buildDir(), 'bin', 'kesto');
const hasDisplay = Boolean(process.env.DISPLAY) && fs.existsSync(HOST);

// The pixels of a screenshot's rectangle as [r, g, b] triples, row by row.
function pixels(file, { x, y, width, height }) {
  const raw = execFileSync('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-'],
    { maxBuffer: 64 << 20 });
  const rows = [];
  for (let row = 0; row < height; row += 1) {
    rows.push(Array.from({ length: width }, (_, col) => [...raw.subarray((row * width + col) * 3, (row * width + col) * 3 + 3)]));
  }
  return rows;
}
const reddish = ([r, g, b]) => r > g + 40 && r > b + 40;
const bluish = ([r, g, b]) => b > 150 && b > r + 80 && b > g + 40;
const THE_RED = ([r, g, b]) => Math.abs(r - 0xed) < 24 && Math.abs(g - 0x62) < 24 && Math.abs(b - 0x68) < 24;

describe('the views in the real host after a restart', { skip: hasDisplay ? false : 'needs the host and a display' }, () => {
  let tmp;
  let server;
  let host;
  let env;
  let reader;

  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kesto-host-views-'));
    reader = screenReader(tmp);
    ({ env, server } = await homeWithServer(tmp));
    storeSession((await server.control('/test-control/sessions', { body: { username: 'demo' } })).token);
  });

  after(async () => {
    await stopHost(host);
    if (server) await server.stop();
    clearStoredSession();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5 });
  });

  it('shows the folder cards at once, and typing after "Neuer Ordner" goes into its name field', async () => {
    host = spawn(HOST, [], { env, stdio: ['ignore', 'ignore', 'ignore'] });
    const win = await until('the main window', visibleWindow);
    // The cards of the top-level folders under "Unterordner", each with its count.
    const lines = (screen) => screen.split('\n');
    const screen = await reader.shows('the loaded list with its folder cards', ['E-Mail-Postfach', 'Unterordner'],
      (shown) => ['Arbeit', 'Privat', 'Reisen'].every((name) => lines(shown).some((line) => new RegExp(`^${name} \\d+ Einträge$`).test(line))));
    assert.ok(lines(screen).includes('ORDNER'));

    xdotool('windowfocus', '--sync', win);
    await reader.press('Ordner erstellen');
    await reader.focused('the name field of the folder dialog', (name) => name.startsWith('Name'));
    xdotool('type', '--delay', '25', 'Quittungen');
    await reader.shows('the typed name', ['Quittungen']);
  });

  it('draws the dialogs\' scroll bars thin and quiet, and the one red focus ring', async () => {
    const win = visibleWindow();
    const shot = (name) => {
      const file = path.join(tmp, `${name}.png`);
      execFileSync('import', ['-window', win, file]);
      return file;
    };
    const focusedLast = (screen) => screen.split('\n').filter((line) => line.startsWith('focused: ')).pop();
    // Tab until the element called `name` has the focus.
    const tabTo = (name) => until(`the focus on "${name}"`, () => {
      xdotool('key', 'Tab');
      return focusedLast(reader.read()) === `focused: ${name}`;
    });
    xdotool('key', 'Escape');
    await reader.press('Verwerfen');
    xdotool('windowsize', '--sync', win, '1280', '720');

    // The entry editor is taller than the window: its form scrolls. The band between its fields'
    // right edge and its border holds the bar, 500 px dialog centred in 1280 px.
    await reader.press('Neuer Eintrag');
    await reader.focused('the title field', (name) => name.startsWith('Titel'));
    const band = { x: 640 + 250 - 20, y: 80, width: 20, height: 560 };
    const bar = await until('the painted scroll bar', () => {
      const rows = pixels(shot('editor'), band).map((row) => row.filter(reddish));
      const thumb = rows.filter((row) => row.length);
      return thumb.length > 40 && { width: Math.max(...thumb.map((row) => row.length)),
        brightest: Math.max(...thumb.flat().map(([r]) => r)) };
    });
    assert.ok(bar.width <= 4, `the thumb is ${bar.width} px wide`);
    assert.ok(bar.brightest < 160, `the thumb is a bright red (${bar.brightest})`);
    xdotool('key', 'Escape');

    // The shortcut capture area of the desktop page takes the same red ring as the controls
    // around it, never the engine's blue one.
    await reader.press('Einstellungen öffnen');
    await reader.press('Linux-App');
    const dialog = { x: 640 - 430, y: 40, width: 860, height: 640 };
    await tabTo('Beim Schließen im Infobereich weiterlaufen');
    const red = (file) => pixels(file, dialog).flat().filter(THE_RED).length;
    const beside = red(shot('checkbox-focused'));
    await tabTo('Tastenkombination aufnehmen');
    const ringed = shot('capture-focused');
    assert.equal(pixels(ringed, dialog).flat().filter(bluish).length, 0, `a blue focus ring, see ${ringed}`);
    assert.ok(red(ringed) > beside + 500, `no red ring around the capture area, see ${ringed}`);
  });
});
