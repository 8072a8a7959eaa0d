'use strict';
// The main views in the real host (WebKitGTK under the private desktop session's X server),
// started signed in from the keyring with the window untouched, as after a normal restart: the
// folder cards are there, and after "Neuer Ordner" typing goes into the dialog's first field.
// What the page shows is read from the accessibility tree, which leaves out what is not
// displayed.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./support');
const { xdotool, until, visibleWindow, stopHost, screenReader } = require('./support/real-host');

const HOST = path.join(h.buildDir(), 'bin', 'kesto');
const TARGET = 'app.kesto.desktop/session/https://127.0.0.1:8443';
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
    const dir = (name) => {
      const d = path.join(tmp, name);
      fs.mkdirSync(d, { recursive: true, mode: 0o700 });
      return d;
    };
    env = { ...process.env, XDG_CONFIG_HOME: dir('config'), XDG_DATA_HOME: dir('data'),
      XDG_CACHE_HOME: dir('cache'), XDG_STATE_HOME: dir('state'), XDG_RUNTIME_DIR: dir('run') };
    server = await h.startServer({ allowOrigins: ['kesto-app://localhost'] });
    const certDir = path.join(env.XDG_STATE_HOME, 'kesto-devserver', 'cert');
    fs.mkdirSync(certDir, { recursive: true });
    for (const file of ['cert.pem', 'key.pem']) fs.copyFileSync(path.join(server.certDir, file), path.join(certDir, file));
    const token = (await server.control('/test-control/sessions', { body: { username: 'demo' } })).token;
    execFileSync('secret-tool', ['store', '--label=Kesto', 'target', TARGET], { input: token });
  });

  after(async () => {
    await stopHost(host);
    if (server) await server.stop();
    try {
      execFileSync('secret-tool', ['clear', 'target', TARGET], { stdio: 'ignore' });
    } catch {
      // nothing stored
    }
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
