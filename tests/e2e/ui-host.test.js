'use strict';
// One pass through the page in the real host (WebKitGTK under the private desktop session's X
// server) against the reference server: the signed-out page with its sign-in prompt, the sign-in
// through the server's sign-in site (a stand-in browser walks the form and hands the callback URL
// to a second start of the host, as a desktop browser would), and the loaded list with the demo
// data. What the page shows is read from the accessibility tree, as a screen reader would.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./support');
const {
  xdotool, until, visibleWindow, stopHost, screenReader, clearStoredSession, homeWithServer,
} = require('./support/real-host');

const HOST = path.join(h.buildDir(), 'bin', 'kesto');
const DEMO_SIGNIN = path.join(h.repoRoot, 'scripts', 'demo-signin');

const hasDisplay = Boolean(process.env.DISPLAY) && fs.existsSync(HOST);

describe('the page in the real host', { skip: hasDisplay ? false : 'needs the host and a display' }, () => {
  let tmp;
  let server;
  let host;
  let env;
  let reader;
  const startedPids = () => {
    const file = tmp && path.join(tmp, 'started-pids');
    return file && fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map(Number) : [];
  };
  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kesto-ui-host-'));
    reader = screenReader(tmp);
    const home = await homeWithServer(tmp);
    ({ env, server } = home);

    // The "browser" that opens the sign-in site: the demo sign-in walks the form and starts the
    // host again with the callback URL. Both note their pids so that the test can end them.
    fs.writeFileSync(path.join(tmp, 'password'), `${server.demoPassword}\n`, { mode: 0o600 });
    const wrapper = (name, command) => {
      const file = path.join(tmp, name);
      fs.writeFileSync(file, `#!/bin/sh\necho $$ >> '${tmp}/started-pids'\nexec ${command} "$@"\n`, { mode: 0o700 });
      return file;
    };
    const secondStart = wrapper('second-start', `'${HOST}'`);
    const browser = wrapper('browser', `'${DEMO_SIGNIN}' --password-file '${tmp}/password' `
      + `--cert '${home.certDir}/cert.pem' --open-with '${secondStart}'`);
    fs.mkdirSync(path.join(env.XDG_DATA_HOME, 'applications'), { recursive: true });
    fs.writeFileSync(path.join(env.XDG_DATA_HOME, 'applications', 'kesto-test-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;\n`);
    fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/https=kesto-test-browser.desktop\n');

    // The keyring belongs to the whole test session: start without a stored session.
    clearStoredSession();
  });

  after(async () => {
    await stopHost(host, startedPids());
    if (server) await server.stop();
    clearStoredSession();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5 });
  });

  it('shows the signed-out page, signs in through the sign-in site and shows the demo list', async () => {
    host = spawn(HOST, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let hostErrors = '';
    host.stderr.on('data', (d) => { hostErrors += d; });
    const win = await until('the main window', visibleWindow);
    xdotool('windowsize', '--sync', win, '1200', '800');

    // Signed out: the page offers the sign-in, and so does the prompt over it. "Später" leaves
    // the signed-out page behind it; its "Anmelden" brings the prompt back.
    await reader.shows('the sign-in prompt', ['Bei Kesto anmelden', 'Zur Anmeldung', 'Später']);
    await reader.press('Später');
    await reader.shows('the signed-out page', ['Bitte melde dich an.', 'Mit Konto anmelden', 'Anmelden', 'Konto erstellen']);
    assert.ok(!(await server.state()).recentRequests.some((r) => r.path === '/kesto'),
      'nothing is loaded without a session');
    await reader.press('Anmelden');
    await reader.shows('the sign-in prompt again', ['Bei Kesto anmelden', 'Zur Anmeldung']);
    await reader.press('Zur Anmeldung');

    // The stand-in browser signs in and starts the host again with the callback URL; the
    // running host takes it over, exchanges it and loads the demo data.
    await until('the list request', async () => (await server.state()).recentRequests
      .some((r) => r.method === 'GET' && r.path === '/kesto' && r.status === 200));
    const loaded = await reader.shows('the loaded list', ['E-Mail-Postfach', 'GitHub', 'Einkaufsliste', 'demo']);
    assert.doesNotMatch(loaded, /Mit Konto anmelden|Bitte melde dich an/);
    assert.equal(startedPids().length, 2, 'the sign-in went through the browser and a second start');
    assert.equal(host.exitCode, null, `the host is still running\n${hostErrors}`);
    assert.equal(visibleWindow(), win, 'one window, the first');
  });
});
