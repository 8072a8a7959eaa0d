'use strict';
// The session token and the keyring in the real host (WebKitGTK under the private desktop
// session's X server), against the reference server: at start (the stored token is read) and at
// sign-in (the token from the callback is stored), with the keyring locked and its unlock prompt
// answered, dismissed or never answered, and with no Secret Service on the bus at all. The user
// always gets an answer in German, the program never waits for ever, never shows a sign-in as
// remembered that is not, and writes the token nowhere else.
//
// Each case runs the host on a D-Bus session bus of its own with a gnome-keyring of its own (the
// prompt is gcr-prompter on the shared display, answered with X key events as a user would), so
// that locking or ending the keyring disturbs nothing else. The page is read through the shared
// accessibility bus, and what it announces (the toast) through the accessibility events.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./support');
const { xdotool, until, visibleWindow, stopHost, screenReader, alive } = require('./support/real-host');

const HOST = path.join(h.buildDir(), 'bin', 'kesto');
const DEMO_SIGNIN = path.join(h.repoRoot, 'scripts', 'demo-signin');
const TARGET = 'app.kesto.desktop/session/https://127.0.0.1:8443';
const KEYRING_PASSWORD = 'schluessel';
const LIST = ['E-Mail-Postfach', 'GitHub', 'Einkaufsliste'];
const UNREACHABLE = 'Dein Kesto ist gerade nicht erreichbar.';
const READ_FAILED = 'Windows-Anmeldedaten konnten nicht gelesen werden.';
const STORED_INVALID = 'Gespeicherte Anmeldung ist ungültig.';
const NOT_KEPT = 'Windows-Anmeldedaten konnten nicht gespeichert werden. Die Anmeldung gilt nur bis zum Beenden der App.';

// Prints, one per line, the texts that the application "kesto" announces from now on: inserted
// text, and the name and text of what appears. A toast is gone after a few seconds; its event
// is not.
const ANNOUNCEMENTS_C = `
#include <atspi/atspi.h>
#include <stdio.h>
#include <string.h>
static gboolean ours(AtspiAccessible *a) {
  AtspiAccessible *app = a ? atspi_accessible_get_application(a, NULL) : NULL;
  gchar *name = app ? atspi_accessible_get_name(app, NULL) : NULL;
  gboolean yes = name && strcmp(name, "kesto") == 0;
  g_free(name);
  if (app) g_object_unref(app);
  return yes;
}
static void print(AtspiAccessible *a) {
  gchar *name = atspi_accessible_get_name(a, NULL);
  if (name && *name) printf("%s\\n", name);
  g_free(name);
  AtspiText *t = atspi_accessible_get_text_iface(a);
  if (t) {
    gint n = atspi_text_get_character_count(t, NULL);
    gchar *text = n > 0 && n < 4000 ? atspi_text_get_text(t, 0, n, NULL) : NULL;
    if (text && *text) printf("%s\\n", text);
    g_free(text);
    g_object_unref(t);
  }
}
static void on_event(AtspiEvent *e, void *data) {
  (void)data;
  if (!ours(e->source)) return;
  if (G_VALUE_HOLDS_STRING(&e->any_data)) {
    const gchar *s = g_value_get_string(&e->any_data);
    if (s && *s) printf("%s\\n", s);
  } else if (G_VALUE_HOLDS_OBJECT(&e->any_data) && g_value_get_object(&e->any_data)) {
    print(ATSPI_ACCESSIBLE(g_value_get_object(&e->any_data)));
  }
  if (strncmp(e->type, "object:state-changed", 20) == 0) print(e->source);
  fflush(stdout);
}
int main(void) {
  if (atspi_init() < 0) return 2;
  atspi_set_timeout(20000, 30000);
  AtspiEventListener *l = atspi_event_listener_new(on_event, NULL, NULL);
  atspi_event_listener_register(l, "object:text-changed:insert", NULL);
  atspi_event_listener_register(l, "object:children-changed:add", NULL);
  atspi_event_listener_register(l, "object:state-changed:showing", NULL);
  printf("listening\\n");
  fflush(stdout);
  atspi_event_main();
  return 0;
}
`;

// A session bus with no services of its own but the keyring's prompter: no Secret Service
// appears unless the test starts one.
const busConfig = (dir) => `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${dir}/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>${dir}/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

// Session tokens of the reference server: 32 random bytes, base64url.
const TOKEN_LIKE = /(?<![A-Za-z0-9_-])[A-Za-z0-9_-]{43}(?![A-Za-z0-9_-])/g;

const hasDisplay = Boolean(process.env.DISPLAY) && fs.existsSync(HOST);

describe('the session token and the keyring in the real host', { skip: hasDisplay ? false : 'needs the host and a display' }, () => {
  let tmp;
  let server;
  let reader;
  let announcer;
  let a11yBus;

  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kesto-host-keyring-'));
    reader = screenReader(tmp);
    announcer = path.join(tmp, 'announcements');
    execFileSync('sh', ['-c', 'cc -o "$1" -x c - $(pkg-config --cflags --libs atspi-2 gobject-2.0)', 'sh', announcer],
      { input: ANNOUNCEMENTS_C });
    // The host runs on a bus of its own; its page is read on the accessibility bus of the test
    // session, which the reader finds through the test session's bus.
    const answer = execFileSync('gdbus', ['call', '--session', '--dest', 'org.a11y.Bus', '--object-path', '/org/a11y/bus',
      '--method', 'org.a11y.Bus.GetAddress'], { encoding: 'utf8' });
    a11yBus = /'([^']+)'/.exec(answer)[1];
    server = await h.startServer({ allowOrigins: ['kesto-app://localhost'] });
  });

  after(async () => {
    if (server) await server.stop();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5 });
  });

  // One case's world: folders, a bus, perhaps a keyring, the stand-in browser, the host.
  class World {
    constructor(name) {
      this.dir = fs.mkdtempSync(path.join(tmp, `${name}-`));
      const dir = (sub) => {
        const d = path.join(this.dir, sub);
        fs.mkdirSync(d, { recursive: true, mode: 0o700 });
        return d;
      };
      this.env = {
        ...process.env,
        HOME: dir('home'),
        XDG_CONFIG_HOME: dir('config'),
        XDG_DATA_HOME: dir('data'),
        XDG_CACHE_HOME: dir('cache'),
        XDG_STATE_HOME: dir('state'),
        XDG_RUNTIME_DIR: dir('run'),
        DBUS_SESSION_BUS_ADDRESS: `unix:path=${this.dir}/bus`,
        AT_SPI_BUS_ADDRESS: a11yBus,
      };
      delete this.env.GNOME_KEYRING_CONTROL;
      this.processes = [];
      this.hostErrors = '';
    }

    spawn(command, args, options = {}) {
      const child = spawn(command, args, { env: this.env, stdio: ['ignore', 'pipe', 'pipe'], ...options });
      this.processes.push(child);
      return child;
    }

    run(command, args, options = {}) {
      return execFileSync(command, args, { env: this.env, encoding: 'utf8', timeout: 30000, ...options });
    }

    nameOwned(name) {
      return this.run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/',
        '--method', 'org.freedesktop.DBus.NameHasOwner', name]).includes('true');
    }

    async startBus() {
      const services = path.join(this.dir, 'services');
      fs.mkdirSync(services);
      for (const name of ['org.gnome.keyring.SystemPrompter', 'org.gnome.keyring.PrivatePrompter']) {
        fs.symlinkSync(`/usr/share/dbus-1/services/${name}.service`, path.join(services, `${name}.service`));
      }
      fs.writeFileSync(path.join(this.dir, 'bus.conf'), busConfig(this.dir));
      const bus = this.spawn('dbus-daemon', ['--nofork', '--print-address=1', `--config-file=${this.dir}/bus.conf`]);
      let printed = '';
      bus.stdout.on('data', (d) => { printed += d; });
      bus.stderr.resume();
      await until('the private bus', () => printed.includes('\n'));
    }

    // A keyring unlocked with a password the test knows; its default collection takes the token.
    async startKeyring() {
      this.keyring = this.spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
        { stdio: ['pipe', 'pipe', 'pipe'] });
      this.keyring.stdout.resume();
      this.keyringErrors = '';
      this.keyring.stderr.on('data', (d) => { this.keyringErrors += d; });
      this.keyring.stdin.end(KEYRING_PASSWORD);
      await until('the Secret Service', () => this.nameOwned('org.freedesktop.secrets'));
    }

    // No Secret Service on the bus any more, as when the keyring daemon has ended.
    async endKeyring() {
      const gone = new Promise((resolve) => this.keyring.once('exit', resolve));
      this.keyring.kill('SIGTERM');
      await gone;
      await until('the Secret Service to leave the bus', () => !this.nameOwned('org.freedesktop.secrets'));
    }

    // Locks the default collection, as the desktop does when the screen locks.
    lockKeyring() {
      this.run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets', '--object-path',
        '/org/freedesktop/secrets', '--method', 'org.freedesktop.Secret.Service.Lock',
        "['/org/freedesktop/secrets/aliases/default']"]);
    }

    storeToken(token) {
      this.run('secret-tool', ['store', '--label=Kesto', 'target', TARGET], { input: token });
    }

    // What any client finds under the target without unlocking: the item paths.
    items() {
      const out = this.run('sh', ['-c', `secret-tool search --all target '${TARGET}' 2>&1 || true`]);
      return out.split('\n').filter((line) => line.startsWith('[/'));
    }

    // The token under the target; the keyring must be unlocked.
    lookup() {
      return this.run('secret-tool', ['lookup', 'target', TARGET]);
    }

    prompts() {
      try {
        return this.run('xdotool', ['search', '--onlyvisible', '--class', 'gcr-prompter']).split('\n').filter(Boolean);
      } catch {
        return [];
      }
    }

    // After the host has answered: an answered or dismissed prompt has gone; one that nobody
    // answered is left to the user (the host stopped waiting for it, but did not take it away:
    // gnome-keyring aborts when a caller dismisses a prompt on screen). The keyring lives on.
    async keyringSettled(answer) {
      if (answer === 'ignore') assert.equal(this.prompts().length, 1, 'the prompt is left to the user');
      else await until('the prompt to go', () => this.prompts().length === 0);
      assert.equal(this.keyring.exitCode, null, `the keyring daemon is still running\n${this.keyringErrors}`);
      assert.equal(this.keyring.signalCode, null, `the keyring daemon is still running\n${this.keyringErrors}`);
    }

    // Waits for the keyring's unlock prompt, then answers it as `answer` says: type the password,
    // dismiss it (Escape), or leave it alone.
    async answerPrompt(answer) {
      const prompt = await until('the unlock prompt', () => this.prompts()[0]);
      if (answer === 'ignore') return;
      xdotool('windowfocus', '--sync', prompt);
      if (answer === 'password') {
        xdotool('type', '--delay', '30', KEYRING_PASSWORD);
        xdotool('key', 'Return');
      } else {
        xdotool('key', 'Escape');
      }
    }

    // A desktop browser for https: the demo sign-in walks the form and hands the callback URL to
    // a second start of the host.
    installBrowser() {
      const certDir = path.join(this.env.XDG_STATE_HOME, 'kesto-devserver', 'cert');
      fs.mkdirSync(certDir, { recursive: true });
      for (const file of ['cert.pem', 'key.pem']) fs.copyFileSync(path.join(server.certDir, file), path.join(certDir, file));
      const bin = path.join(this.dir, 'bin');
      fs.mkdirSync(bin);
      fs.writeFileSync(path.join(bin, 'password'), `${server.demoPassword}\n`, { mode: 0o600 });
      const wrapper = (name, command) => {
        const file = path.join(bin, name);
        fs.writeFileSync(file, `#!/bin/sh\necho $$ >> '${bin}/started-pids'\nexec ${command} "$@"\n`, { mode: 0o700 });
        return file;
      };
      const secondStart = wrapper('second-start', `'${HOST}'`);
      const browser = wrapper('browser', `'${DEMO_SIGNIN}' --password-file '${bin}/password' `
        + `--cert '${certDir}/cert.pem' --open-with '${secondStart}'`);
      const apps = path.join(this.env.XDG_DATA_HOME, 'applications');
      fs.mkdirSync(apps, { recursive: true });
      fs.writeFileSync(path.join(apps, 'kesto-test-browser.desktop'),
        `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;\n`);
      fs.writeFileSync(path.join(this.env.XDG_CONFIG_HOME, 'mimeapps.list'),
        '[Default Applications]\nx-scheme-handler/https=kesto-test-browser.desktop\n');
      this.startedPids = () => {
        const file = path.join(bin, 'started-pids');
        return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map(Number) : [];
      };
    }

    async startHost() {
      this.host = this.spawn(HOST, [], { stdio: ['ignore', 'ignore', 'pipe'] });
      this.host.stderr.on('data', (d) => { this.hostErrors += d; });
      const win = await until('the main window', visibleWindow);
      xdotool('windowsize', '--sync', win, '1200', '800');
    }

    // From now on, what the page announces.
    listen() {
      const child = this.spawn(announcer, [], { env: process.env });
      let heard = '';
      child.stdout.on('data', (d) => { heard += d; });
      child.stderr.resume();
      this.heard = () => heard;
      return until('the announcement listener', () => heard.includes('listening\n'));
    }

    // Every file the host and its helpers wrote, but the keyring's own.
    writtenFiles() {
      const files = [];
      const walk = (d) => {
        for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
          const p = path.join(d, entry.name);
          if (entry.isDirectory()) {
            if (p !== path.join(this.env.XDG_DATA_HOME, 'keyrings')) walk(p);
          } else if (entry.isFile()) {
            files.push(p);
          }
        }
      };
      for (const d of ['home', 'config', 'data', 'cache', 'run']) walk(path.join(this.dir, d));
      return files;
    }

    async stop() {
      if (this.host) await stopHost(this.host, this.startedPids ? this.startedPids() : []);
      for (const child of this.processes.reverse()) {
        if (child.exitCode === null && child.signalCode === null && alive(child.pid)) {
          const gone = new Promise((resolve) => child.once('exit', resolve));
          child.kill('SIGTERM');
          await gone;
        }
      }
    }
  }

  const signedIn = async (token) => {
    const res = await server.request('/me', { headers: { Authorization: `Bearer ${token}` } });
    return res.status === 200 && res.json && res.json.loggedIn === true;
  };

  // No session token in any file the host wrote: each string shaped like one is tried on the
  // server, and none may sign anybody in.
  async function noTokenInFiles(world) {
    const candidates = new Set();
    for (const file of world.writtenFiles()) {
      for (const match of fs.readFileSync(file).toString('latin1').matchAll(TOKEN_LIKE)) candidates.add(match[0]);
    }
    for (const candidate of candidates) {
      assert.equal(await signedIn(candidate), false, 'a session token was written to a file');
    }
  }

  // At start: a token of the demo account is stored, then the keyring is locked (or there is
  // none) before the host starts and reads it.
  const atStart = [
    { name: 'locked, the user unlocks it', keyring: 'locked', answer: 'password', shows: LIST },
    { name: 'locked, the user dismisses the prompt', keyring: 'locked', answer: 'dismiss', shows: [UNREACHABLE, READ_FAILED] },
    // A refusal is no lock-out: "Erneut versuchen" asks the keyring again, without a restart.
    { name: 'locked, dismissed, then retried and unlocked', keyring: 'locked', answer: 'dismiss', shows: [UNREACHABLE, READ_FAILED],
      retry: 'password' },
    // A stored value that cannot be sent as a token (a line break) is said to be invalid, and a
    // new sign-in replaces it.
    { name: 'a stored value that is no token', keyring: 'unusable', shows: [STORED_INVALID, 'Bei Kesto anmelden'] },
    { name: 'locked, nobody answers the prompt', keyring: 'locked', answer: 'ignore', shows: [UNREACHABLE, READ_FAILED] },
    { name: 'no Secret Service', keyring: 'absent', shows: [UNREACHABLE, READ_FAILED] },
  ];
  for (const c of atStart) {
    it(`at start: ${c.name}`, async () => {
      const world = new World(`start-${c.keyring}-${c.answer || 'none'}`);
      try {
        await world.startBus();
        world.installBrowser();
        const token = (await server.control('/test-control/sessions', { body: { username: 'demo' } })).token;
        if (c.keyring === 'locked') {
          await world.startKeyring();
          world.storeToken(token);
          world.lockKeyring();
        } else if (c.keyring === 'unusable') {
          await world.startKeyring();
          world.storeToken(`${token}\nX-Other: 1`);
        }
        await world.startHost();
        if (c.answer) await world.answerPrompt(c.answer);
        const screen = await reader.shows(`the page after the read (${c.name})`, c.shows, undefined, 180000);
        if (c.shows === LIST) {
          assert.doesNotMatch(screen, /Bitte melde dich an|nicht erreichbar/);
        } else if (c.keyring === 'unusable') {
          assert.doesNotMatch(screen, /nicht erreichbar|GitHub/);
          await reader.press('Zur Anmeldung');
          await reader.shows('the loaded list after signing in again', [...LIST, 'demo'], undefined, 180000);
          assert.equal(world.items().length, 1, 'the new sign-in replaced the stored value');
          assert.equal(await signedIn(world.lookup()), true, 'the stored token is the new session');
        } else {
          // No sign-in offered on top of an answer the keyring refused, and no list.
          assert.doesNotMatch(screen, /Bei Kesto anmelden|GitHub/);
        }
        if (c.retry) {
          await world.keyringSettled(c.answer);
          await reader.press('Erneut versuchen');
          await world.answerPrompt(c.retry);
          // The accessibility tree follows the page a little later: for a moment it may hold the
          // old notice beside the new list. What must hold is a list without the notice.
          await reader.shows('the list after the retry, without the notice', LIST,
            (screen) => !/nicht erreichbar/.test(screen), 180000);
        }
        if (c.keyring === 'locked') {
          await world.keyringSettled(c.answer);
          // The token is still stored where it was: nothing deleted, nothing duplicated.
          assert.equal(world.items().length, 1);
        }
        await world.stop();
        await noTokenInFiles(world);
      } finally {
        await world.stop();
      }
    });
  }

  // At sign-in: the host starts signed out with the keyring unlocked; before the callback comes
  // back, the keyring is locked (or ends). With the token not kept, the sign-in holds for this
  // run only, and the page says so.
  const atSignIn = [
    { name: 'locked, the user unlocks it', fault: 'lock', answer: 'password', kept: true },
    { name: 'locked, the user dismisses the prompt', fault: 'lock', answer: 'dismiss', kept: false },
    { name: 'locked, nobody answers the prompt', fault: 'lock', answer: 'ignore', kept: false },
    { name: 'the Secret Service has gone', fault: 'end', kept: false },
  ];
  for (const c of atSignIn) {
    it(`at sign-in: ${c.name}`, async () => {
      const world = new World(`signin-${c.fault}-${c.answer || 'none'}`);
      try {
        await world.startBus();
        world.installBrowser();
        await world.startKeyring();
        await world.startHost();
        await reader.shows('the sign-in prompt', ['Bei Kesto anmelden', 'Zur Anmeldung']);
        if (c.fault === 'lock') world.lockKeyring();
        else await world.endKeyring();
        await world.listen();
        await reader.press('Zur Anmeldung');
        await until('the exchange', async () => (await server.state()).recentRequests
          .some((r) => r.path === '/auth/native/exchange' && r.status === 200));
        if (c.answer) await world.answerPrompt(c.answer);

        // Signed in either way: the list of the demo account.
        const screen = await reader.shows('the loaded list', [...LIST, 'demo'], undefined, 180000);
        assert.doesNotMatch(screen, /Bitte melde dich an/);
        if (c.kept) {
          assert.doesNotMatch(world.heard(), /Anmeldedaten/);
          assert.equal(world.items().length, 1);
          assert.equal(await signedIn(world.lookup()), true, 'the stored token is the session');
        } else {
          await until('the page to say that the sign-in is not kept', () => world.heard().includes(NOT_KEPT), 30000)
            .catch((error) => { throw new Error(`${error.message}; heard:\n${world.heard()}`); });
          if (c.fault === 'lock') {
            await world.keyringSettled(c.answer);
            assert.equal(world.items().length, 0, 'nothing stored in the keyring');
          }
        }
        await world.stop();
        await noTokenInFiles(world);
      } finally {
        await world.stop();
      }
    });
  }
});
