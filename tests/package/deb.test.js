'use strict';
// The Debian package as a user receives it: scripts/package builds it, apt accepts it with the
// machine's packages, and unpacked into a throw-away root it holds the program (which answers
// without a display), a valid desktop entry for the menu and the callback scheme, the icons and
// valid AppStream metainfo — and nothing of the reference server or the tests.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { repo, buildPackage } = require('./support');

const appId = 'app.kesto.desktop';
let deb;
let root;

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', ...options });
  return { status: result.status, out: `${result.stdout}${result.stderr}` };
}

test.before(() => {
  deb = path.join(repo, buildPackage());
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'kesto-deb-'));
  execFileSync('dpkg-deb', ['-x', deb, root]);
});

test.after(() => {
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

test('the package depends on the libraries the program links and apt can install it', () => {
  const depends = execFileSync('dpkg-deb', ['-f', deb, 'Depends'], { encoding: 'utf8' });
  for (const lib of ['libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libsecret-1-0', 'libx11-6', 'libxi6',
    'libbrotli1', 'libfontconfig1']) {
    assert.match(depends, new RegExp(`(^|, )${lib.replace(/[.+]/g, '\\$&')}( |,|$)`), lib);
  }
  const simulated = run('apt-get', ['install', '--simulate', '-q', deb]);
  assert.equal(simulated.status, 0, simulated.out);
  assert.match(simulated.out, /^Inst kesto /m);
});

test('it holds the program, its desktop files and icons and nothing else', () => {
  const files = execFileSync('dpkg-deb', ['-c', deb], { encoding: 'utf8' })
    .split('\n').filter((l) => l && !l.startsWith('d'))
    .map((l) => l.slice(l.indexOf('./') + 1)).sort();
  const icons = ['16x16', '24x24', '256x256', '32x32', '48x48', '64x64']
    .map((s) => `/usr/share/icons/hicolor/${s}/apps/${appId}.png`);
  assert.deepEqual(files, [
    '/usr/bin/kesto',
    `/usr/share/applications/${appId}.desktop`,
    ...icons,
    `/usr/share/icons/hicolor/scalable/apps/${appId}.svg`,
    `/usr/share/metainfo/${appId}.metainfo.xml`,
  ].sort());
});

test('the unpacked program finds its libraries and answers without a display', () => {
  const bin = path.join(root, 'usr/bin/kesto');
  const ldd = run('ldd', [bin]);
  assert.equal(ldd.status, 0, ldd.out);
  assert.doesNotMatch(ldd.out, /not found/);
  const version = run(bin, ['--version'], { env: {} });
  assert.equal(version.status, 0, version.out);
  assert.match(version.out, /^kesto \d+\.\d+\.\d+\n$/);
});

test('the desktop entry starts the installed program and handles the callback scheme', () => {
  const entry = path.join(root, `usr/share/applications/${appId}.desktop`);
  const valid = run('desktop-file-validate', [entry]);
  assert.equal(valid.status, 0, valid.out);
  assert.equal(valid.out, '');
  const text = fs.readFileSync(entry, 'utf8');
  assert.match(text, /^Exec=\/usr\/bin\/kesto %u$/m);
  assert.match(text, /^MimeType=x-scheme-handler\/kesto;$/m);
  assert.match(text, new RegExp(`^Icon=${appId.replace(/\./g, '\\.')}$`, 'm'));
});

test('the AppStream metainfo is valid and names the desktop entry', () => {
  const metainfo = path.join(root, `usr/share/metainfo/${appId}.metainfo.xml`);
  const valid = run('appstreamcli', ['validate', '--no-net', '--pedantic', metainfo]);
  assert.equal(valid.status, 0, valid.out);
  assert.match(fs.readFileSync(metainfo, 'utf8'),
    new RegExp(`<launchable type="desktop-id">${appId.replace(/\./g, '\\.')}\\.desktop</launchable>`));
});
