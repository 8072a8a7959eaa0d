'use strict';
// One pass through the page in the real host (WebKitGTK under the private desktop session's X
// server) against the reference server: the signed-out page with its sign-in prompt, the sign-in
// through the server's sign-in site (a stand-in browser walks the form and hands the callback URL
// to a second start of the host, as a desktop browser would), and the loaded list with the demo
// data. What the page shows is read from the accessibility tree, as a screen reader would.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./support');

const HOST = path.join(h.buildDir(), 'bin', 'kesto');
const DEMO_SIGNIN = path.join(h.repoRoot, 'scripts', 'demo-signin');
const SESSION_TARGET = 'app.kesto.desktop/session/https://127.0.0.1:8443';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', timeout: 20000 }).trim();

// Without arguments, prints the names and texts in the accessibility tree of the application
// "kesto", one per line; WebKit leaves out what is not displayed, and while a modal dialog is
// open, all but the dialog. With a name, presses the first element of that name that has an
// action (what a screen reader does), and fails when there is none.
const SCREEN_READER_C = `
#include <atspi/atspi.h>
#include <stdio.h>
#include <string.h>
static const char *press;
static gboolean walk(AtspiAccessible *a, int depth) {
  if (depth > 80) return FALSE;
  gchar *name = atspi_accessible_get_name(a, NULL);
  gboolean done = FALSE;
  if (name && *name && !press) printf("%s\\n", name);
  if (press && name && strcmp(name, press) == 0) {
    AtspiAction *action = atspi_accessible_get_action_iface(a);
    if (action) {
      done = atspi_action_get_n_actions(action, NULL) > 0 && atspi_action_do_action(action, 0, NULL);
      g_object_unref(action);
    }
  }
  g_free(name);
  if (done) return TRUE;
  AtspiText *t = press ? NULL : atspi_accessible_get_text_iface(a);
  if (t) {
    gint n = atspi_text_get_character_count(t, NULL);
    gchar *text = n > 0 ? atspi_text_get_text(t, 0, n, NULL) : NULL;
    if (text && *text) printf("%s\\n", text);
    g_free(text);
    g_object_unref(t);
  }
  gint n = atspi_accessible_get_child_count(a, NULL);
  for (gint i = 0; i < n && !done; i++) {
    AtspiAccessible *c = atspi_accessible_get_child_at_index(a, i, NULL);
    if (c) { done = walk(c, depth + 1); g_object_unref(c); }
  }
  return done;
}
int main(int argc, char **argv) {
  if (atspi_init() < 0) return 2;
  press = argc > 1 ? argv[1] : NULL;
  gboolean done = FALSE;
  AtspiAccessible *desktop = atspi_get_desktop(0);
  gint n = atspi_accessible_get_child_count(desktop, NULL);
  for (gint i = 0; i < n && !done; i++) {
    AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, NULL);
    if (!app) continue;
    gchar *name = atspi_accessible_get_name(app, NULL);
    if (name && strcmp(name, "kesto") == 0) done = walk(app, 0);
    g_free(name);
    g_object_unref(app);
  }
  return press && !done ? 1 : 0;
}
`;

function visibleWindow() {
  try {
    return xdotool('search', '--onlyvisible', '--name', '^Kesto$').split('\n').filter(Boolean)[0] || null;
  } catch {
    return null;
  }
}

async function until(what, fn, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(250);
  }
}

function clearStoredSession() {
  try {
    execFileSync('secret-tool', ['clear', 'target', SESSION_TARGET], { stdio: 'ignore' });
  } catch {
    // nothing stored
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

const hasDisplay = Boolean(process.env.DISPLAY) && fs.existsSync(HOST);

describe('the page in the real host', { skip: hasDisplay ? false : 'needs the host and a display' }, () => {
  let tmp;
  let server;
  let host;
  let env;
  let screenReader;
  const readScreen = () => {
    try {
      return execFileSync(screenReader, [], { encoding: 'utf8', timeout: 30000 });
    } catch {
      return '';
    }
  };
  const startedPids = () => {
    const file = tmp && path.join(tmp, 'started-pids');
    return file && fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map(Number) : [];
  };
  const press = (name) => until(`the element "${name}"`, () => {
    try {
      execFileSync(screenReader, [name], { stdio: 'ignore', timeout: 30000 });
      return true;
    } catch {
      return false;
    }
  }, 20000);
  const shows = async (what, texts) => {
    let screen = '';
    try {
      return await until(what, () => {
        screen = readScreen();
        return texts.every((text) => screen.includes(text)) && screen;
      });
    } catch (error) {
      throw new Error(`${error.message}; the window showed:\n${screen}`);
    }
  };

  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kesto-ui-host-'));
    screenReader = path.join(tmp, 'screen-reader');
    execFileSync('sh', ['-c', `cc -o "$1" -x c - $(pkg-config --cflags --libs atspi-2 gobject-2.0)`, 'sh', screenReader],
      { input: SCREEN_READER_C });

    // A home of its own: configuration, data, cache, state and the single-instance socket.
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
    for (const file of ['cert.pem', 'key.pem']) {
      fs.copyFileSync(path.join(server.certDir, file), path.join(certDir, file));
    }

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
      + `--cert '${certDir}/cert.pem' --open-with '${secondStart}'`);
    fs.mkdirSync(path.join(env.XDG_DATA_HOME, 'applications'), { recursive: true });
    fs.writeFileSync(path.join(env.XDG_DATA_HOME, 'applications', 'kesto-test-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;\n`);
    fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/https=kesto-test-browser.desktop\n');

    // The keyring belongs to the whole test session: start without a stored session.
    clearStoredSession();
  });

  after(async () => {
    // The host's web and network processes may outlive it for a moment; they go too.
    const helpers = [];
    if (host && host.exitCode === null) {
      try {
        helpers.push(...execFileSync('ps', ['-o', 'pid=', '--ppid', String(host.pid)], { encoding: 'utf8' })
          .split('\n').map(Number).filter(Boolean));
      } catch {
        // no children
      }
      host.kill('SIGTERM');
      await Promise.race([new Promise((resolve) => host.once('exit', resolve)), sleep(5000)]);
      if (host.exitCode === null) host.kill('SIGKILL');
    }
    const leftovers = [...helpers, ...startedPids()];
    await until('the host\'s helper processes to end', () => leftovers.every((pid) => !alive(pid)), 5000)
      .catch(() => {});
    for (const pid of leftovers) if (alive(pid)) process.kill(pid, 'SIGKILL');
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
    await shows('the sign-in prompt', ['Bei Kesto anmelden', 'Zur Anmeldung', 'Später']);
    await press('Später');
    await shows('the signed-out page', ['Bitte melde dich an.', 'Mit Konto anmelden', 'Anmelden', 'Konto erstellen']);
    assert.ok(!(await server.state()).recentRequests.some((r) => r.path === '/kesto'),
      'nothing is loaded without a session');
    await press('Anmelden');
    await shows('the sign-in prompt again', ['Bei Kesto anmelden', 'Zur Anmeldung']);
    await press('Zur Anmeldung');

    // The stand-in browser signs in and starts the host again with the callback URL; the
    // running host takes it over, exchanges it and loads the demo data.
    await until('the list request', async () => (await server.state()).recentRequests
      .some((r) => r.method === 'GET' && r.path === '/kesto' && r.status === 200));
    const loaded = await shows('the loaded list', ['E-Mail-Postfach', 'GitHub', 'Einkaufsliste', 'demo']);
    assert.doesNotMatch(loaded, /Mit Konto anmelden|Bitte melde dich an/);
    assert.equal(startedPids().length, 2, 'the sign-in went through the browser and a second start');
    assert.equal(host.exitCode, null, `the host is still running\n${hostErrors}`);
    assert.equal(visibleWindow(), win, 'one window, the first');
  });
});
