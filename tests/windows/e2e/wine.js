'use strict';
// The real kesto.exe under wine for the end-to-end tests: started from the folder where the
// stand-in engine sits beside it, in the wine prefix of scripts/lib/windows-tests, with the
// desktop's URL opener replaced by a recorder (wine hands an https URL to xdg-open).
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { until } = require('../../e2e/support/real-host');

const WINE = ['/usr/lib/wine/wine64', '/usr/bin/wine64', '/usr/bin/wine'].find((p) => fs.existsSync(p));
const TESTS_DIR = process.env.KESTO_WINDOWS_TESTS_DIR
  || path.resolve(__dirname, '..', '..', '..', 'build-windows', 'tests');

class Wine {
  constructor(engine) {
    this.tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kesto-wine-e2e-'));
    this.opened = path.join(this.tmp, 'opened-urls');
    const bin = path.join(this.tmp, 'bin');
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.opened}'\n`, { mode: 0o755 });
    if (!process.env.WINEPREFIX) throw new Error('WINEPREFIX is not set (run through scripts/lib/windows-tests)');
    this.env = {
      ...process.env,
      PATH: `${bin}:/usr/lib/wine:${process.env.PATH}`,
      WINEDEBUG: '-all',
      WINEDLLOVERRIDES: 'mscoree=;mshtml=;winemenubuilder.exe=d',
      KESTO_STANDIN_ENGINE: engine.address,
    };
    this.children = new Set();
    this.count = 0;
  }

  // Starts a program of the tests folder; its output goes to a file (never a pipe: wine's
  // services would inherit it and keep it open).
  start(relative, args = [], { cwd } = {}) {
    const log = path.join(this.tmp, `run-${++this.count}.log`);
    const fd = fs.openSync(log, 'w');
    const exe = path.join(TESTS_DIR, relative);
    const child = spawn(WINE, [exe, ...args], { env: this.env, cwd: cwd || path.dirname(exe), stdio: ['ignore', fd, fd] });
    fs.closeSync(fd);
    child.log = () => fs.readFileSync(log, 'utf8');
    child.ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
    this.children.add(child);
    child.ended.then(() => this.children.delete(child));
    return child;
  }

  // Runs a program of the tests folder to its end: { status, output }. Never synchronously: the
  // engine's driver lives on this event loop and kesto.exe waits for its answers.
  async run(relative, args = []) {
    const child = this.start(relative, args);
    const status = await child.ended;
    return { status, output: child.log() };
  }

  probe(...args) { return this.run('standin/e2e_probe.exe', args); }

  // One of wine's own programs (reg, …), run to its end.
  async builtin(args) {
    const log = path.join(this.tmp, `builtin-${++this.count}.log`);
    const fd = fs.openSync(log, 'w');
    const child = spawn(WINE, args, { env: this.env, stdio: ['ignore', fd, fd] });
    fs.closeSync(fd);
    const status = await new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    return { status, output: fs.readFileSync(log, 'utf8') };
  }

  // A path of this machine as the Windows programs see it (wine's Z: drive).
  static windowsPath(unixPath) {
    return `Z:${path.resolve(unixPath).replace(/\//g, '\\')}`;
  }

  openedUrls() {
    try { return fs.readFileSync(this.opened, 'utf8').split('\n').filter(Boolean); } catch { return []; }
  }

  // Ends what the tests started and is still running (by its own pid only).
  // A killed kesto.exe is gone for wine only once its server has noticed: until then its windows
  // and its single-instance lock are still there, and a new start would hand over to them.
  async stop() {
    const ended = [...this.children];
    for (const child of ended) {
      child.kill('SIGKILL');
      await child.ended;
    }
    if (ended.length === 0) return;
    await until('wine to let go of the ended kesto.exe\'s window',
      async () => (await this.probe('window', 'state')).output.trim() === 'no window', 120000);
  }

  cleanup() {
    fs.rmSync(this.tmp, { recursive: true, force: true });
  }
}

module.exports = { Wine, TESTS_DIR };
