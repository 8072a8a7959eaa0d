// The floor the host is compared with: a GTK window with a WebKitGTK view (same data manager and
// sandbox) that loads one tiny page from a custom scheme. Prints "LOADED <ms>" at the page's load
// event, measured from process start.
// For the tray benchmarks (bench/idle-bench.js): SIGUSR1 hides the window, SIGUSR2 shows it
// again, each answered with a line "HIDDEN" / "SHOWN" once done.
// With --grab KEY (an X key name such as F10) it also holds a passive grab of Ctrl+Shift+KEY on
// the root window of an X connection of its own, watched from the main loop, and the key shows
// the hidden window or hides the shown one (bench/show-bench.js), as the host's shortcut does.
#include <X11/Xlib.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

static std::chrono::steady_clock::time_point started;

static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
  std::printf("LOADED %.0f\n", ms.count());
  std::fflush(stdout);
}

static gboolean on_hide(gpointer window) {
  gtk_widget_hide(GTK_WIDGET(window));
  std::printf("HIDDEN\n");
  std::fflush(stdout);
  return G_SOURCE_CONTINUE;
}

static gboolean on_show(gpointer window) {
  gtk_widget_show(GTK_WIDGET(window));
  std::printf("SHOWN\n");
  std::fflush(stdout);
  return G_SOURCE_CONTINUE;
}

static Display* grab_display = nullptr;

static gboolean on_grab_key(gint, GIOCondition, gpointer window) {
  while (XPending(grab_display)) {
    XEvent event;
    XNextEvent(grab_display, &event);
    if (event.type != KeyPress) continue;
    if (gtk_widget_get_visible(GTK_WIDGET(window))) {
      gtk_widget_hide(GTK_WIDGET(window));
    } else {
      gtk_widget_show(GTK_WIDGET(window));
      gtk_window_present(GTK_WINDOW(window));
    }
  }
  return G_SOURCE_CONTINUE;
}

static bool grab(const char* key, GtkWidget* window) {
  grab_display = XOpenDisplay(nullptr);
  if (!grab_display) return false;
  KeySym sym = XStringToKeysym(key);
  KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(grab_display, sym);
  if (!code) return false;
  Window root = DefaultRootWindow(grab_display);
  for (unsigned locks : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                         static_cast<unsigned>(LockMask | Mod2Mask)}) {
    XGrabKey(grab_display, code, ControlMask | ShiftMask | locks, root, False, GrabModeAsync,
             GrabModeAsync);
  }
  XSync(grab_display, False);
  g_unix_fd_add(ConnectionNumber(grab_display), G_IO_IN, on_grab_key, window);
  return true;
}

int main(int argc, char** argv) {
  started = std::chrono::steady_clock::now();
  gtk_init(&argc, &argv);
  std::string base = std::string(g_get_user_data_dir()) + "/kesto-bench-empty";
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                      (base + "-cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(
      context, "bench",
      [](WebKitURISchemeRequest* request, gpointer) {
        static const char page[] = "<!doctype html><title>empty</title><p>empty</p>";
        GInputStream* stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, nullptr);
        webkit_uri_scheme_request_finish(request, stream, sizeof page - 1, "text/html");
        g_object_unref(stream);
      },
      nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "kesto-bench-empty");
  if (argc == 3 && std::strcmp(argv[1], "--grab") == 0 && !grab(argv[2], window)) {
    std::fprintf(stderr, "empty_webview: cannot grab Ctrl+Shift+%s\n", argv[2]);
    return 1;
  }
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGUSR1, on_hide, window);
  g_unix_signal_add(SIGUSR2, on_show, window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
