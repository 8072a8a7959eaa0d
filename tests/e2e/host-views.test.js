'use strict';
// The main views in the real host (WebKitGTK under the private desktop session's X server),
// started signed in from the keyring with the window untouched, as after a normal restart: the
// folder cards are there, and after "Neuer Ordner" typing goes into the dialog's first field.
// What the page shows is read from the accessibility tree, which leaves out what is not
// displayed.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./support');
const {
  xdotool, until, visibleWindow, stopHost, screenReader, storeSession, clearStoredSession, homeWithServer,
} = require('./support/real-host');

const HOST = path.join(h.buildDir(), 'bin', 'kesto');
const hasDisplay = Boolean(process.env.DISPLAY) && fs.existsSync(HOST);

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
});
