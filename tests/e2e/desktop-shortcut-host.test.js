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

const APP_ID = 'app.kesto.desktop';
const hostBinary = path.join(buildDir(), 'bin', 'kesto');

function xdotool(...args) {
  try {
    return execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return '';
  }
}

const visibleWindow = () => xdotool('search', '--onlyvisible', '--name', '^Kesto$');

// The window exists a moment before the setup routine has activated the stored shortcut, so the
// first press is repeated until the window shows (a press that arrived in time shows it at once).
async function pressUntilShown(press, release) {
  for (let i = 0; i < 20; i++) {
    press();
    const end = Date.now() + 1500;
    while (Date.now() < end) {
      if (visibleWindow() !== '') return;
      await new Promise((r) => setTimeout(r, 100));
    }
    release();
  }
  assert.fail('the shortcut never showed the window');
}

async function until(what, check, ms = 15000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting until ${what}`);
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
    // The host's web and network processes outlive it for a moment and still write their
    // caches into the test's folder: they end with the host before the folder goes.
    let helpers = [];
    if (child.exitCode === null) {
      try {
        helpers = execFileSync('ps', ['-o', 'pid=', '--ppid', String(child.pid)], { encoding: 'utf8' })
          .split('\n').map(Number).filter(Boolean);
      } catch {
        // no helper processes
      }
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
    }
    const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };
    for (let i = 0; i < 50 && helpers.some(alive); i++) await new Promise((r) => setTimeout(r, 100));
    for (const pid of helpers) if (alive(pid)) process.kill(pid, 'SIGKILL');
    fs.rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  });
  await until('the hidden main window exists', () => xdotool('search', '--name', '^Kesto$') !== '');
  assert.equal(visibleWindow(), '', 'a --background start shows the window');
  return child;
}

test('a stored hot key shows the hidden window and hides it again', { skip: !fs.existsSync(hostBinary) }, async (t) => {
  await startHost(t, 'Control+Shift+KeyK');
  await pressUntilShown(() => xdotool('key', 'ctrl+shift+k'), () => {});
  xdotool('key', 'ctrl+shift+k');
  await until('the window is hidden', () => visibleWindow() === '');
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
  xdotool('keydown', 'v'); // auto-repeat of the held chord: nothing more happens
  await new Promise((r) => setTimeout(r, 500));
  assert.notEqual(visibleWindow(), '');
  xdotool('keyup', 'v');
  xdotool('keydown', 'v');
  await until('the window is hidden', () => visibleWindow() === '');
  xdotool('keyup', 'v');
  xdotool('keyup', 'f');
  xdotool('keyup', 'ctrl');
});
