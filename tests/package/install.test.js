'use strict';
// The package installed on this machine the way a user installs it: apt-get resolves its
// dependencies and /usr/bin/kesto answers; the installed desktop entry starts the program (as a
// desktop's menu does) against the reference server; "Zur Anmeldung" opens the browser (a
// stand-in that walks the sign-in site), which hands the kesto:// callback to xdg-open, and only
// the scheme association the package registered routes it to /usr/bin/kesto as a second start,
// so the running installed program ends up signed in; signing out deletes the token, and apt-get
// removes the package again, leaving in the user's folders only what the README says stays.
//
// Needs root or password-less sudo, the private desktop session (scripts/lib/desktop-session) and
// the reference server's ports. It holds the ports' lock from installation to removal, so two runs
// on one machine never install or remove the package under each other, and it leaves a machine as
// it found it: it refuses to replace a kesto that something else installed, and removes its own
// installation at the end (or, after an interrupted run, at the start of the next).
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { repo, buildPackage } = require('./support');
const h = require('../e2e/support');
const { xdotool, until, alive, visibleWindows, screenReader } = require('../e2e/support/real-host');

const APP_ID = 'app.kesto.desktop';
const BIN = '/usr/bin/kesto';
const ENTRY = `/usr/share/applications/${APP_ID}.desktop`;
const SESSION_TARGET = `${APP_ID}/session/https://127.0.0.1:8443`;
// Says that the installed kesto is this test's, so a run that was interrupted before its removal
// is cleaned up by the next one instead of being taken for a user's installation.
const MARKER = '/var/tmp/kesto-package-install-test';

const run = (command, args, options = {}) => {
  const r = spawnSync(command, args, { encoding: 'utf8', ...options });
  return { status: r.status, out: `${r.stdout || ''}${r.stderr || ''}` };
};
const installedVersion = () => {
  const r = run('dpkg-query', ['-W', '-f=${Status} ${Version}', 'kesto']);
  const m = /^install ok installed (\S+)$/.exec(r.out.trim());
  return m ? m[1] : null;
};
const clearStoredSession = () => run('secret-tool', ['clear', 'target', SESSION_TARGET]);

// apt-get as root: directly, or through sudo without a password prompt; null when neither.
const asRoot = (() => {
  if (process.getuid() === 0) return [];
  return run('sudo', ['-n', 'true']).status === 0 ? ['sudo', '-n'] : null;
})();
const apt = (...args) => {
  const command = [...asRoot, 'env', 'DEBIAN_FRONTEND=noninteractive', 'apt-get',
    '-o', 'DPkg::Lock::Timeout=600', '-y', '-q', ...args];
  return run(command[0], command.slice(1), { cwd: repo });
};

function whySkip() {
  if (!process.env.DISPLAY) return 'needs the private desktop session (scripts/lib/desktop-session)';
  if (!asRoot) return 'needs root or sudo without a password to install the package';
  if (installedVersion() && !fs.existsSync(MARKER)) {
    return 'kesto is installed on this machine already; this test would replace it';
  }
  return false;
}

// The processes of the installed program started in this test's session (found by the private
// runtime folder in their environment), and everything below them: the web and network processes.
function installedProcesses(runtimeDir) {
  const parents = new Map();
  const ours = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      if (!fs.readlinkSync(`/proc/${name}/exe`).startsWith(BIN)) continue;
      if (fs.readFileSync(`/proc/${name}/environ`, 'utf8').split('\0').includes(`XDG_RUNTIME_DIR=${runtimeDir}`)) {
        ours.push(Number(name));
      }
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  const all = new Set(ours);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, parent] of parents) {
      if (all.has(parent) && !all.has(pid)) {
        all.add(pid);
        grew = true;
      }
    }
  }
  return { main: ours, all: [...all] };
}

const skip = whySkip();

describe('the installed package', { skip }, () => {
  let deb;
  let tmp;
  let env;
  let server;
  let reader;
  let installed = false;
  let hostPid = null;
  let win = null;
  const file = (name) => path.join(tmp, name);
  const startedPids = () => (fs.existsSync(file('started-pids'))
    ? fs.readFileSync(file('started-pids'), 'utf8').split('\n').filter(Boolean).map(Number) : []);

  const shot = (name) => {
    execFileSync('import', ['-window', win, file(`${name}.png`)]);
    return file(`${name}.png`);
  };
  // The standard deviation of the window's pixels: about 0 while it is an unpainted area.
  const spread = (png) => Number(execFileSync('convert', [png, '-format', '%[fx:standard_deviation]', 'info:'],
    { encoding: 'utf8' }));

  const stopInstalled = async () => {
    const { all } = installedProcesses(env.XDG_RUNTIME_DIR);
    const pids = [...all, ...startedPids()].filter(alive);
    for (const pid of pids) {
      try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ }
    }
    await until('the installed program to end', () => pids.every((pid) => !alive(pid)), 10000).catch(() => {});
    for (const pid of pids.filter(alive)) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    }
  };
  const remove = () => {
    const removed = apt('remove', 'kesto');
    if (!installedVersion()) fs.rmSync(MARKER, { force: true });
    return removed;
  };

  before(async () => {
    deb = buildPackage();
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kesto-package-install-'));
    reader = screenReader(tmp);
    const dir = (name) => {
      const d = file(name);
      fs.mkdirSync(d, { recursive: true, mode: 0o700 });
      return d;
    };
    // A session of its own whose applications are this test's browser and the system's entries
    // in /usr/share only, so nothing but the installed entry can take kesto:// over.
    env = { ...process.env, XDG_CONFIG_HOME: dir('config'), XDG_DATA_HOME: dir('data'),
      XDG_CACHE_HOME: dir('cache'), XDG_STATE_HOME: dir('state'), XDG_RUNTIME_DIR: dir('run'),
      XDG_DATA_DIRS: '/usr/share' };

    // The ports' lock first: from here on no other run on this machine installs the package.
    server = await h.startServer({ allowOrigins: ['kesto-app://localhost'] });
    if (installedVersion()) {
      const removed = remove();
      assert.equal(installedVersion(), null, `the earlier run's installation stays:\n${removed.out}`);
    }
    // The package of a development build trusts the reference server's certificate from the
    // user's state folder.
    const certDir = path.join(env.XDG_STATE_HOME, 'kesto-devserver', 'cert');
    fs.mkdirSync(certDir, { recursive: true });
    for (const name of ['cert.pem', 'key.pem']) fs.copyFileSync(path.join(server.certDir, name), path.join(certDir, name));

    // The browser: the demo sign-in walks the sign-in site and hands the callback to xdg-open,
    // as a browser hands a link of a scheme it does not know to the desktop.
    fs.writeFileSync(file('password'), `${server.demoPassword}\n`, { mode: 0o600 });
    fs.writeFileSync(file('browser'), `#!/bin/sh
echo $$ >> '${tmp}/started-pids'
'${path.join(repo, 'scripts/demo-signin')}' --password-file '${tmp}/password' --cert '${certDir}/cert.pem' \\
  --open-with xdg-open "$@" 2>> '${tmp}/browser.log'
echo $? > '${tmp}/browser-status'
`, { mode: 0o700 });
    fs.mkdirSync(path.join(env.XDG_DATA_HOME, 'applications'));
    fs.writeFileSync(path.join(env.XDG_DATA_HOME, 'applications', 'kesto-test-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${file('browser')} %u\n`
      + 'MimeType=x-scheme-handler/https;\n');
    fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/https=kesto-test-browser.desktop\n');
    clearStoredSession();
  });

  after(async () => {
    if (env) await stopInstalled();
    if (installed || fs.existsSync(MARKER)) remove();
    if (server) await server.stop();
    clearStoredSession();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5 });
  });

  it('installs with apt-get, which resolves its dependencies, and /usr/bin/kesto answers', () => {
    fs.writeFileSync(MARKER, `${deb}\n`);
    const result = apt('install', `./${deb}`);
    installed = installedVersion() !== null;
    assert.equal(result.status, 0, result.out);
    const version = execFileSync('dpkg-deb', ['-f', deb, 'Version'], { encoding: 'utf8' }).trim();
    assert.equal(installedVersion(), version);

    const answer = run(BIN, ['--version'], { env: { PATH: '/usr/bin:/bin' } });
    assert.equal(answer.status, 0, answer.out);
    assert.equal(answer.out, `kesto ${version}\n`);
    // The package's trigger put the entry into the system's mime cache: the desktop's own lookup
    // of the callback scheme finds it.
    const handler = run('xdg-mime', ['query', 'default', 'x-scheme-handler/kesto'], { env });
    assert.equal(handler.out.trim(), `${APP_ID}.desktop`);
  });

  it('starts from its desktop entry and signs in through the scheme handler it registered', async () => {
    assert.ok(installed, 'the package is installed');
    const log = fs.openSync(file('host.log'), 'a');
    const launch = spawn('gio', ['launch', ENTRY], { env, stdio: ['ignore', log, log] });
    fs.closeSync(log);
    const launched = await new Promise((resolve) => launch.on('exit', resolve));
    assert.equal(launched, 0, fs.readFileSync(file('host.log'), 'utf8'));

    win = await until('the main window', () => visibleWindows()[0]).catch((error) => {
      throw new Error(`${error.message}\n${fs.readFileSync(file('host.log'), 'utf8')}`);
    });
    hostPid = Number(xdotool('getwindowpid', win));
    assert.equal(fs.readlinkSync(`/proc/${hostPid}/exe`), BIN, 'the window belongs to the installed program');
    xdotool('windowsize', '--sync', win, '1200', '800');

    await reader.shows('the sign-in prompt', ['Bei Kesto anmelden', 'Zur Anmeldung']);
    let painted = 0;
    await until('the painted window', () => (painted = spread(shot('signed-out'))) > 0.02)
      .catch((error) => { throw new Error(`${error.message} (pixel spread ${painted})`); });

    await reader.press('Zur Anmeldung');
    await until('the list request', async () => (await server.state()).recentRequests
      .some((r) => r.method === 'GET' && r.path === '/kesto' && r.status === 200));
    const loaded = await reader.shows('the loaded list', ['E-Mail-Postfach', 'GitHub', 'demo']);
    assert.doesNotMatch(loaded, /Bitte melde dich an/);

    // The browser's hand-over went through xdg-open to the installed entry's second start,
    // which passed the link on and ended well; the first start is still the one window.
    const status = await until('the browser to end', () => fs.existsSync(file('browser-status'))
      && fs.readFileSync(file('browser-status'), 'utf8').trim());
    assert.equal(status, '0', fs.existsSync(file('browser.log')) ? fs.readFileSync(file('browser.log'), 'utf8') : '');
    assert.deepEqual(installedProcesses(env.XDG_RUNTIME_DIR).main, [hostPid], 'one installed program runs');
    assert.deepEqual(visibleWindows(), [win], 'one window, the first');
    const token = run('secret-tool', ['lookup', 'target', SESSION_TARGET]);
    assert.equal(token.status, 0, 'the session token is in the keyring');
    assert.ok(token.out.trim().length > 0);
  });

  it('signing out before removing deletes the token from the keyring, and the server takes it no more', async () => {
    assert.ok(installed, 'the package is installed');
    const token = run('secret-tool', ['lookup', 'target', SESSION_TARGET]).out.trim();
    assert.ok(token.length > 0, 'signed in');
    const me = () => server.request('/me', { headers: { Authorization: `Bearer ${token}` } });
    assert.equal((await me()).status, 200);
    await reader.press('Abmelden');
    await reader.shows('the sign-in prompt after signing out', ['Bei Kesto anmelden', 'Zur Anmeldung']);
    await until('the token to leave the keyring', () => run('secret-tool', ['lookup', 'target', SESSION_TARGET]).out.trim() === '');
    assert.equal((await me()).status, 401);
  });

  it('removes with apt-get and leaves none of its files behind', async () => {
    assert.ok(installed, 'the package is installed');
    await stopInstalled();
    const files = execFileSync('dpkg-deb', ['-c', deb], { encoding: 'utf8' }).split('\n')
      .filter((line) => line && !line.startsWith('d')).map((line) => line.slice(line.indexOf('./') + 1));
    const result = remove();
    assert.equal(result.status, 0, result.out);
    installed = installedVersion() !== null;
    assert.equal(installed, false);
    assert.deepEqual(files.filter((f) => fs.existsSync(f)), []);
    assert.ok(files.includes(BIN) && files.includes(ENTRY));
    // The trigger took the entry out of the mime cache again: kesto:// has no handler.
    const handler = run('xdg-mime', ['query', 'default', 'x-scheme-handler/kesto'], { env });
    assert.equal(handler.out.trim(), '');

    // The package leaves the user's folders alone; the README names everything the program wrote
    // there, so a user can remove it.
    const readme = fs.readFileSync(path.join(repo, 'README.md'), 'utf8');
    const stays = readme.slice(readme.indexOf('### What stays after removing it'));
    const homes = { [env.XDG_DATA_HOME]: '~/.local/share', [env.XDG_CACHE_HOME]: '~/.cache',
      [env.XDG_CONFIG_HOME]: '~/.config' };
    const left = [];
    for (const [dir, shown] of Object.entries(homes)) {
      for (const name of fs.readdirSync(dir)) {
        if (name.includes(APP_ID)) left.push(`${shown}/${name}`);
      }
      const autostart = path.join(dir, 'autostart');
      if (fs.existsSync(autostart)) for (const name of fs.readdirSync(autostart)) left.push(`${shown}/autostart/${name}`);
    }
    assert.ok(left.includes(`~/.local/share/${APP_ID}`), `the web view's storage stays: ${left}`);
    for (const entry of left) assert.ok(stays.includes(entry), `the README names ${entry} among what stays`);
  });
});
