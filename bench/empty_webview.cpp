// The floor the host is compared with: a GTK window with a WebKitGTK view (same data manager and
// sandbox) that loads one tiny page from a custom scheme. Prints "LOADED <ms>" at the page's load
// event, measured from process start.
// For the tray benchmarks (bench/idle-bench.js): SIGUSR1 hides the window, SIGUSR2 shows it
// again, each answered with a line "HIDDEN" / "SHOWN" once done.
#include <glib-unix.h>
#include <webkit2/webkit2.h>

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
