'use strict';
// Helpers for tests of the real host under the desktop session's X server: its windows, its
// processes, and what its page shows, read from the accessibility tree as a screen reader would.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startServer } = require('./server');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', timeout: 20000 }).trim();

// Waits until fn() answers something true and returns it; a busy machine gets a generous limit.
async function until(what, fn, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

// The mapped windows titled "Kesto".
function visibleWindows() {
  try {
    return xdotool('search', '--onlyvisible', '--name', '^Kesto$').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}
const visibleWindow = () => visibleWindows()[0] || null;

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// The processes below `pid` (the host's web and network processes, their sandbox).
function descendants(pid) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  for (let todo = [pid]; todo.length;) {
    const next = children.get(todo.pop()) || [];
    out.push(...next);
    todo.push(...next);
  }
  return out;
}

// Ends a host started by the test, and its web and network processes, which may outlive it for a
// moment and still write into the test's folders; `extra` are more pids the test started.
async function stopHost(child, extra = []) {
  const helpers = [];
  if (child && child.exitCode === null) {
    try {
      helpers.push(...execFileSync('ps', ['-o', 'pid=', '--ppid', String(child.pid)], { encoding: 'utf8' })
        .split('\n').map(Number).filter(Boolean));
    } catch {
      // no children
    }
    child.kill('SIGTERM');
    await Promise.race([new Promise((resolve) => child.once('exit', resolve)), sleep(5000)]);
    if (child.exitCode === null) child.kill('SIGKILL');
  }
  const leftovers = [...helpers, ...extra];
  await until('the host\'s helper processes to end', () => leftovers.every((pid) => !alive(pid)), 5000)
    .catch(() => {});
  for (const pid of leftovers) if (alive(pid)) process.kill(pid, 'SIGKILL');
}

// Without arguments, prints the names and texts in the accessibility tree of the application
// "kesto", one per line, and "focused: NAME" for the element that has the keyboard focus; WebKit
// leaves out what is not displayed, and while a modal dialog is open, all but the dialog. With a
// name, presses the first element of that name that has an action (what a screen reader does),
// and fails when there is none.
// It speaks the accessibility bus's protocol directly, object by object, and never asks an
// application for its whole object cache: libatspi does that for every application each new
// client meets, and WebKitGTK's web process crashes on that request while a page change is
// still settling (a dialog opening), which a busy machine makes likely.
const SCREEN_READER_C = `
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

static GDBusConnection *bus;
static const char *press;

/* A busy web process answers late; a short limit would cut its subtree off the reading. */
#define CALL_TIMEOUT_MS 20000

static GVariant *call(const char *name, const char *path, const char *iface, const char *method,
                      GVariant *args, const GVariantType *reply) {
  return g_dbus_connection_call_sync(bus, name, path, iface, method, args, reply,
                                     G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, NULL, NULL);
}

static GVariant *property(const char *name, const char *path, const char *iface, const char *prop) {
  GVariant *r = call(name, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, prop),
                     G_VARIANT_TYPE("(v)"));
  if (!r) return NULL;
  GVariant *v = NULL;
  g_variant_get(r, "(v)", &v);
  g_variant_unref(r);
  return v;
}

static gint int_property(const char *name, const char *path, const char *iface, const char *prop) {
  GVariant *v = property(name, path, iface, prop);
  gint n = v && g_variant_is_of_type(v, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(v) : 0;
  if (v) g_variant_unref(v);
  return n;
}

static gchar *accessible_name(const char *name, const char *path) {
  GVariant *v = property(name, path, "org.a11y.atspi.Accessible", "Name");
  gchar *s = v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_dup_string(v, NULL) : NULL;
  if (v) g_variant_unref(v);
  return s;
}

static gboolean has_interface(const char *name, const char *path, const char *iface) {
  GVariant *r = call(name, path, "org.a11y.atspi.Accessible", "GetInterfaces", NULL, G_VARIANT_TYPE("(as)"));
  if (!r) return FALSE;
  GVariantIter *it;
  const char *each;
  gboolean found = FALSE;
  g_variant_get(r, "(as)", &it);
  while (g_variant_iter_next(it, "&s", &each)) if (strcmp(each, iface) == 0) found = TRUE;
  g_variant_iter_free(it);
  g_variant_unref(r);
  return found;
}

static gboolean focused(const char *name, const char *path) {
  GVariant *r = call(name, path, "org.a11y.atspi.Accessible", "GetState", NULL, G_VARIANT_TYPE("(au)"));
  if (!r) return FALSE;
  GVariantIter *it;
  guint32 word, first = 0;
  g_variant_get(r, "(au)", &it);
  if (g_variant_iter_next(it, "u", &word)) first = word;
  g_variant_iter_free(it);
  g_variant_unref(r);
  return (first >> 12) & 1; /* the "focused" state */
}

static gboolean walk(const char *name, const char *path, int depth) {
  if (depth > 80) return FALSE;
  gchar *label = accessible_name(name, path);
  gboolean done = FALSE;
  if (label && *label && !press) {
    printf("%s\\n", label);
    if (focused(name, path)) printf("focused: %s\\n", label);
  }
  if (press && label && strcmp(label, press) == 0 && has_interface(name, path, "org.a11y.atspi.Action") &&
      int_property(name, path, "org.a11y.atspi.Action", "NActions") > 0) {
    GVariant *r = call(name, path, "org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", 0), G_VARIANT_TYPE("(b)"));
    if (r) {
      g_variant_get(r, "(b)", &done);
      g_variant_unref(r);
    }
  }
  g_free(label);
  if (done) return TRUE;
  if (!press && has_interface(name, path, "org.a11y.atspi.Text")) {
    gint n = int_property(name, path, "org.a11y.atspi.Text", "CharacterCount");
    GVariant *r = n > 0 ? call(name, path, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, n),
                               G_VARIANT_TYPE("(s)")) : NULL;
    if (r) {
      const char *text;
      g_variant_get(r, "(&s)", &text);
      if (*text) printf("%s\\n", text);
      g_variant_unref(r);
    }
  }
  gint n = int_property(name, path, "org.a11y.atspi.Accessible", "ChildCount");
  for (gint i = 0; i < n && !done; i++) {
    GVariant *r = call(name, path, "org.a11y.atspi.Accessible", "GetChildAtIndex", g_variant_new("(i)", i),
                       G_VARIANT_TYPE("((so))"));
    if (!r) continue;
    const char *child_name, *child_path;
    g_variant_get(r, "((&s&o))", &child_name, &child_path);
    done = walk(child_name, child_path, depth + 1);
    g_variant_unref(r);
  }
  return done;
}

int main(int argc, char **argv) {
  press = argc > 1 ? argv[1] : NULL;
  GDBusConnection *session = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, NULL);
  if (!session) return 2;
  GVariant *r = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                            NULL, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, NULL, NULL);
  if (!r) return 2;
  const char *address;
  g_variant_get(r, "(&s)", &address);
  bus = g_dbus_connection_new_for_address_sync(address, G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION, NULL, NULL, NULL);
  g_variant_unref(r);
  if (!bus) return 2;
  const char *registry = "org.a11y.atspi.Registry", *root = "/org/a11y/atspi/accessible/root";
  gboolean done = FALSE;
  gint n = int_property(registry, root, "org.a11y.atspi.Accessible", "ChildCount");
  for (gint i = 0; i < n && !done; i++) {
    GVariant *c = call(registry, root, "org.a11y.atspi.Accessible", "GetChildAtIndex", g_variant_new("(i)", i),
                       G_VARIANT_TYPE("((so))"));
    if (!c) continue;
    const char *app_name, *app_path;
    g_variant_get(c, "((&s&o))", &app_name, &app_path);
    gchar *label = accessible_name(app_name, app_path);
    if (label && strcmp(label, "kesto") == 0) done = walk(app_name, app_path, 0);
    g_free(label);
    g_variant_unref(c);
  }
  return press && !done ? 1 : 0;
}
`;

// Builds the screen reader into `dir` and returns its readers:
//   read()               what the page shows now ('' when the tree cannot be read)
//   shows(what, texts, check, ms)  waits until the page shows all of texts and check(screen)
//                        holds; returns the screen
//   focused(what, name, ms)  waits until the element called name (or for which name(it) holds)
//                        has the keyboard focus
//   press(name)          presses the element called name, waiting until there is one
function screenReader(dir) {
  const program = path.join(dir, 'screen-reader');
  execFileSync('sh', ['-c', 'cc -o "$1" -x c - $(pkg-config --cflags --libs gio-2.0)', 'sh', program],
    { input: SCREEN_READER_C });
  const read = () => {
    try {
      return execFileSync(program, [], { encoding: 'utf8', timeout: 60000 });
    } catch {
      return '';
    }
  };
  const shows = async (what, texts, check = () => true, ms = 120000) => {
    let screen = '';
    try {
      return await until(what, () => {
        screen = read();
        return texts.every((text) => screen.includes(text)) && check(screen) && screen;
      }, ms);
    } catch (error) {
      throw new Error(`${error.message}; the window showed:\n${screen}`);
    }
  };
  const focused = (what, name, ms) => {
    const matches = typeof name === 'function' ? name : (shown) => shown === name;
    return shows(what, [], (screen) => screen.split('\n')
      .some((line) => line.startsWith('focused: ') && matches(line.slice('focused: '.length))), ms);
  };
  const press = (name) => until(`the element "${name}"`, () => {
    try {
      execFileSync(program, [name], { stdio: 'ignore', timeout: 60000 });
      return true;
    } catch {
      return false;
    }
  }, 60000);
  return { read, shows, focused, press };
}

// Where the host keeps the session it signed in to the reference server with.
const SESSION_TARGET = 'app.kesto.desktop/session/https://127.0.0.1:8443';
const storeSession = (token) => execFileSync('secret-tool', ['store', '--label=Kesto', 'target', SESSION_TARGET],
  { input: token });
function clearStoredSession() {
  try {
    execFileSync('secret-tool', ['clear', 'target', SESSION_TARGET], { stdio: 'ignore' });
  } catch {
    // nothing stored
  }
}

// A home of the host's own below `tmp` (configuration, data, cache, state and the
// single-instance socket) as the environment to start it in, and the reference server, whose
// certificate a development build trusts from that home's state folder.
// → { env, server, certDir }
async function homeWithServer(tmp) {
  const dir = (name) => {
    const d = path.join(tmp, name);
    fs.mkdirSync(d, { recursive: true, mode: 0o700 });
    return d;
  };
  const env = { ...process.env, XDG_CONFIG_HOME: dir('config'), XDG_DATA_HOME: dir('data'),
    XDG_CACHE_HOME: dir('cache'), XDG_STATE_HOME: dir('state'), XDG_RUNTIME_DIR: dir('run') };
  const server = await startServer({ allowOrigins: ['kesto-app://localhost'] });
  const certDir = path.join(env.XDG_STATE_HOME, 'kesto-devserver', 'cert');
  fs.mkdirSync(certDir, { recursive: true });
  for (const file of ['cert.pem', 'key.pem']) fs.copyFileSync(path.join(server.certDir, file), path.join(certDir, file));
  return { env, server, certDir };
}

module.exports = {
  sleep, xdotool, until, visibleWindows, visibleWindow, alive, descendants, stopHost, screenReader,
  storeSession, clearStoredSession, homeWithServer,
};
