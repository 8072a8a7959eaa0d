'use strict';
// The global shortcut with the real host under Xvfb: a stored hot key and a stored chord show
// the hidden window and hide it again. Keys come from xdotool, which is exact enough for plain
// letters and the Control and Shift keys.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { buildDir } = require('./support/paths');
const { sleep, until, visibleWindow, stopHost } = require('./support/real-host');

const APP_ID = 'app.kesto.desktop';
const hostBinary = path.join(buildDir(), 'bin', 'kesto');

function xdotool(...args) {
  try {
    return execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return '';
  }
}

// The window exists a moment before the setup routine has activated the stored shortcut, so the
// first press is repeated until the window shows (a press that arrived in time shows it at once).
async function pressUntilShown(press, release) {
  for (let i = 0; i < 20; i++) {
    press();
    if (await until('the window', visibleWindow, 3000).catch(() => false)) return;
    release();
  }
  assert.fail('the shortcut never showed the window');
}

// Starts the host in the background with `shortcut` stored; returns the child process.
async function startHost(t, shortcut) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kesto-shortcut-'));
  const config = path.join(root, 'config');
  fs.mkdirSync(path.join(config, APP_ID), { recursive: true });
  fs.writeFileSync(path.join(config, APP_ID, 'desktop-preferences.json'),
    JSON.stringify({ autostart: false, closeToTray: false, shortcut }));
  const runtime = path.join(root, 'run');
  fs.mkdirSync(runtime, { mode: 0o700 });
  const child = spawn(hostBinary, ['--background'], {
    env: { ...process.env, XDG_CONFIG_HOME: config, XDG_RUNTIME_DIR: runtime,
      XDG_DATA_HOME: path.join(root, 'data'), XDG_CACHE_HOME: path.join(root, 'cache'),
      XDG_STATE_HOME: path.join(root, 'state') },
    stdio: 'ignore',
  });
  t.after(async () => {
    await stopHost(child);
    fs.rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  });
  await until('the hidden main window exists', () => xdotool('search', '--name', '^Kesto$') !== '');
  assert.equal(visibleWindow(), null, 'a --background start shows the window');
  return child;
}

test('a stored hot key shows the hidden window and hides it again', { skip: !fs.existsSync(hostBinary) }, async (t) => {
  await startHost(t, 'Control+Shift+KeyK');
  await pressUntilShown(() => xdotool('key', 'ctrl+shift+k'), () => {});
  xdotool('key', 'ctrl+shift+k');
  await until('the window is hidden', () => !visibleWindow());
});

test('a stored chord toggles the window once per hold', { skip: !fs.existsSync(hostBinary) }, async (t) => {
  await startHost(t, 'Control+KeyF+KeyV');
  await pressUntilShown(() => {
    xdotool('keydown', 'ctrl');
    xdotool('keydown', 'f');
    xdotool('keydown', 'v');
  }, () => {
    xdotool('keyup', 'v');
    xdotool('keyup', 'f');
    xdotool('keyup', 'ctrl');
  });
  // Auto-repeat of the held chord: nothing more happens. Nothing is a state no event announces,
  // so the window is given a moment to show a wrong hide before it is looked at.
  xdotool('keydown', 'v');
  await sleep(500);
  assert.ok(visibleWindow(), 'the repeated key leaves the window shown');
  xdotool('keyup', 'v');
  xdotool('keydown', 'v');
  await until('the window is hidden', () => !visibleWindow());
  xdotool('keyup', 'v');
  xdotool('keyup', 'f');
  xdotool('keyup', 'ctrl');
});
