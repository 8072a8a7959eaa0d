'use strict';
// The entry detail in the real host (WebKitGTK under the private desktop session's X server),
// against the reference server: the copy button puts the password on the X clipboard, and
// closing the window with close-to-tray on wipes the revealed detail and locks the values on the
// server. The page is driven from the keyboard through X key events, as a user would; before each
// key the test waits, through the accessibility tree, for the page to be where the key belongs.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./support');
const { xdotool, until, visibleWindows, descendants, stopHost, screenReader } = require('./support/real-host');

const HOST = path.join(h.buildDir(), 'bin', 'kesto');
const TRAY_HOST = path.join(h.buildDir(), 'tests', 'kesto-test-tray-host');
const API_BASE = 'https://127.0.0.1:8443';

// What a window manager's close button sends: WM_DELETE_WINDOW (Xvfb runs no window manager).
const CLOSE_WINDOW_C = `
#include <X11/Xlib.h>
#include <stdlib.h>
int main(int argc, char **argv) {
  Display *d = XOpenDisplay(NULL);
  if (!d || argc < 2) return 1;
  XEvent e = {0};
  e.xclient.type = ClientMessage;
  e.xclient.window = (Window)strtoul(argv[1], NULL, 10);
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
  XCloseDisplay(d);
  return 0;
}
`;

// Root-mean-square difference of the sidebar in two screenshots, 0 (same) to 1. The sidebar
// stays put while the list refreshes, and a modal dialog's backdrop darkens it.
function difference(a, b) {
  const crop = (file) => {
    const out = file.replace(/\.png$/, '-sidebar.png');
    execFileSync('convert', [file, '-crop', '220x760+0+0', '+repage', out]);
    return out;
  };
  try {
    execFileSync('compare', ['-metric', 'RMSE', crop(a), crop(b), 'null:'], { encoding: 'utf8', stdio: 'pipe' });
    return 0;
  } catch (error) {
    const match = /\(([\d.e-]+)\)/.exec(String(error.stderr));
    if (!match) throw error;
    return Number(match[1]);
  }
}

// The standard deviation of the sidebar's pixels, 0 to 1: about 0 while the window is still an
// unpainted dark area.
function spread(file) {
  return Number(execFileSync('convert', [file, '-crop', '220x760+0+0', '+repage', '-format', '%[fx:standard_deviation]',
    'info:'], { encoding: 'utf8' }));
}

const hasDisplay = Boolean(process.env.DISPLAY) && fs.existsSync(HOST);

describe('entry detail in the real host', { skip: hasDisplay ? false : 'needs the host and a display' }, () => {
  let server;
  let host;
  let trayHost;
  let trayOutput = '';
  let token;
  let tmp;
  let win;
  let reader;
  const shots = {};
  // Files of the shared test session this test replaces, with what they held before (or null).
  const replaced = new Map();
  const replaceFile = (file, content) => {
    replaced.set(file, fs.existsSync(file) ? fs.readFileSync(file) : null);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
  };
  const target = `app.kesto.desktop/session/${API_BASE}`;

  const shot = (name) => {
    const file = path.join(tmp, `${name}.png`);
    execFileSync('import', ['-window', 'root', file]);
    shots[name] = file;
    return file;
  };
  const entryStatus = async (id) => (await server.request(`/kesto/entries/${id}`, {
    headers: { Authorization: `Bearer ${token}` },
  })).status;

  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kesto-host-detail-'));
    execFileSync('cc', ['-o', path.join(tmp, 'close-window'), '-x', 'c', '-', '-lX11'], { input: CLOSE_WINDOW_C });
    reader = screenReader(tmp);

    server = await h.startServer({ allowOrigins: ['kesto-app://localhost'] });
    // A development build trusts the reference server's certificate from the user's state folder.
    const stateHome = process.env.XDG_STATE_HOME || path.join(os.homedir(), '.local', 'state');
    const certDir = path.join(stateHome, 'kesto-devserver', 'cert');
    for (const file of ['cert.pem', 'key.pem']) {
      replaceFile(path.join(certDir, file), fs.readFileSync(path.join(server.certDir, file)));
    }

    token = (await server.control('/test-control/sessions', { body: { username: 'demo' } })).token;
    execFileSync('secret-tool', ['store', '--label=Kesto', 'target', target], { input: token });
    const configHome = process.env.XDG_CONFIG_HOME || path.join(os.homedir(), '.config');
    replaceFile(path.join(configHome, 'app.kesto.desktop', 'desktop-preferences.json'),
      JSON.stringify({ autostart: false, closeToTray: true, shortcut: '' }));

    // A tray host: close-to-tray applies only while a tray shows the icon.
    trayHost = spawn(TRAY_HOST, [], { stdio: ['ignore', 'pipe', 'ignore'] });
    trayHost.stdout.on('data', (chunk) => { trayOutput += chunk; });
    await until('the tray host', () => trayOutput.includes('ready\n'));

    host = spawn(HOST, [], { stdio: ['ignore', 'ignore', 'pipe'] });
    host.stderr.resume();
    win = await until('the main window', () => visibleWindows()[0]);
    await until('the tray icon', () => trayOutput.includes('registered '));
    await until('the list request', async () => {
      const state = await server.state();
      return (state.recentRequests || []).some((r) => r.method === 'GET' && r.path === '/kesto');
    });
    await reader.shows('the loaded list', ['E-Mail-Postfach öffnen', 'GitHub']);
  });

  after(async () => {
    await stopHost(host);
    if (trayHost && trayHost.exitCode === null) trayHost.kill('SIGTERM');
    if (server) await server.stop();
    try {
      execFileSync('secret-tool', ['clear', 'target', target]);
    } catch {
      // nothing stored
    }
    for (const [file, before] of replaced) {
      if (before === null) fs.rmSync(file, { force: true });
      else fs.writeFileSync(file, before);
    }
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  // A screenshot of the window as soon as `painted` holds for it: the accessibility tree says
  // what the page holds, a moment before the window shows it.
  const shotWhen = async (name, what, painted) => {
    let last = null;
    try {
      return await until(what, () => painted((last = shot(name))) && last);
    } catch (error) {
      throw new Error(`${error.message}; see ${last}`);
    }
  };

  it('copies the password to the X clipboard, and hiding to the tray wipes the detail and locks', async () => {
    xdotool('windowfocus', '--sync', win);
    // The "/" key reaches the page once the web view holds the keyboard focus.
    await until('the search field', async () => {
      xdotool('key', 'slash');
      return reader.focused('the search field', 'Einträge suchen', 5000).catch(() => false);
    });
    xdotool('type', '--delay', '25', 'E-Mail-Postfach');
    await reader.shows('the found entry alone', ['E-Mail-Postfach öffnen'], (screen) => !screen.includes('GitHub'));
    xdotool('key', 'Tab', 'Tab');
    await reader.focused('the card', 'E-Mail-Postfach öffnen');
    const list = await shotWhen('list', 'the painted list', (file) => spread(file) > 0.05);

    // The card opens the detail; the server wants the account password first.
    xdotool('key', 'Return');
    await until('the unlock request', async () => (await server.state()).recentRequests
      .some((r) => r.path === '/kesto/entries/mail'));
    await reader.focused('the account password field', (name) => name.startsWith('Account-Passwort'));
    xdotool('type', '--delay', '25', server.demoPassword);
    xdotool('key', 'Return');
    await until('the unlocked detail', async () => {
      const requests = (await server.state()).recentRequests.filter((r) => r.path === '/kesto/entries/mail');
      return requests.length >= 2;
    });

    // Close button, copy user name, reveal password, copy password.
    await reader.focused('the close button of the detail', 'Schließen');
    xdotool('key', 'Tab', 'Tab');
    await reader.focused('the reveal button', 'Passwort anzeigen');
    xdotool('key', 'Return');
    await reader.focused('the revealed password', 'Passwort verbergen');
    xdotool('key', 'Tab');
    await reader.focused('the copy button', 'Passwort kopieren');
    xdotool('key', 'Return');
    const password = await until('the clipboard', () => {
      try {
        const text = execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 3000 });
        return text && text !== 'alex@example.org' ? text : null;
      } catch {
        return null;
      }
    });
    assert.match(password, /^\S{8,}$/);
    const revealed = await shotWhen('revealed', 'the detail over the list', (file) => difference(list, file) > 0.05);

    // Close with close-to-tray on: the host hides the window and tells the page first.
    execFileSync(path.join(tmp, 'close-window'), [win]);
    await until('the hidden window', () => visibleWindows().length === 0);
    await until('the lock request', async () => (await server.state()).recentRequests
      .some((r) => r.method === 'POST' && r.path === '/kesto/lock'));
    assert.equal(await entryStatus('mail'), 423, 'the server locked the confidential values again');

    // A second start brings the window back: no detail, no value.
    const second = spawn(HOST, [], { stdio: 'ignore' });
    await new Promise((resolve) => second.once('exit', resolve));
    await until('the window again', () => visibleWindows().length > 0);
    const screen = await reader.shows('the list again', ['E-Mail-Postfach öffnen']);
    assert.doesNotMatch(screen, /Passwort (anzeigen|verbergen|kopieren)/, 'the detail is gone');
    assert.ok(!screen.includes(password), 'the password is gone');
    await shotWhen('back', 'the window to show the list again', (file) => {
      const toList = difference(list, file);
      const toDetail = difference(revealed, file);
      return toList < toDetail / 2;
    });
  });

  it('loads the page again when its web process crashes, three times in five minutes, then shows a notice', async () => {
    const webProcess = () => descendants(host.pid).find((pid) => {
      try {
        return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces');
      } catch {
        return false;
      }
    });
    const crash = async () => {
      const before = await until('the web process', webProcess);
      process.kill(before, 'SIGKILL');
      await until('a new web process', () => { const now = webProcess(); return now && now !== before; });
    };
    await reader.shows('the list', ['E-Mail-Postfach öffnen']);
    for (let reload = 1; reload <= 3; reload++) {
      await crash();
      await reader.shows(`the list in the page loaded again (${reload})`, ['E-Mail-Postfach öffnen', 'GitHub']);
    }
    // A fourth crash within five minutes: no more reloads, but a notice with a way back.
    await crash();
    await reader.shows('the crash notice', ['Die Ansicht ist wiederholt abgestürzt.', 'Erneut versuchen'],
      (screen) => !screen.includes('E-Mail-Postfach öffnen'));
    await reader.press('Erneut versuchen');
    await reader.shows('the list after trying again', ['E-Mail-Postfach öffnen', 'GitHub']);
    // Trying again starts the count afresh: the next crash reloads the page.
    await crash();
    await reader.shows('the list loaded again after trying again', ['E-Mail-Postfach öffnen', 'GitHub']);
    assert.equal(host.exitCode, null, 'the host runs on');
  });
});
