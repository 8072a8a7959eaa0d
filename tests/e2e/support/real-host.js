'use strict';
// Helpers for tests of the real host under the desktop session's X server: its windows, its
// processes, and what its page shows, read from the accessibility tree as a screen reader would.
const { execFileSync } = require('node:child_process');
const path = require('node:path');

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
const SCREEN_READER_C = `
#include <atspi/atspi.h>
#include <stdio.h>
#include <string.h>
static const char *press;
static gboolean walk(AtspiAccessible *a, int depth) {
  if (depth > 80) return FALSE;
  gchar *name = atspi_accessible_get_name(a, NULL);
  gboolean done = FALSE;
  if (name && *name && !press) {
    printf("%s\\n", name);
    AtspiStateSet *states = atspi_accessible_get_state_set(a);
    if (states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED)) printf("focused: %s\\n", name);
    if (states) g_object_unref(states);
  }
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
  /* A busy web process answers late; the default 800 ms would cut its subtree off the reading. */
  atspi_set_timeout(20000, 30000);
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

// Builds the screen reader into `dir` and returns its readers:
//   read()               what the page shows now ('' when the tree cannot be read)
//   shows(what, texts, check, ms)  waits until the page shows all of texts and check(screen)
//                        holds; returns the screen
//   focused(what, name, ms)  waits until the element called name (or for which name(it) holds)
//                        has the keyboard focus
//   press(name)          presses the element called name, waiting until there is one
function screenReader(dir) {
  const program = path.join(dir, 'screen-reader');
  execFileSync('sh', ['-c', 'cc -o "$1" -x c - $(pkg-config --cflags --libs atspi-2 gobject-2.0)', 'sh', program],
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

module.exports = { sleep, xdotool, until, visibleWindows, visibleWindow, alive, stopHost, screenReader };
