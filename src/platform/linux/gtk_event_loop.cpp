// The event loop: GTK on the default GLib main context of the main thread.
#include <gtk/gtk.h>

#include "platform/linux/linux_platform.h"

namespace kesto::platform {

namespace {

class GtkEventLoop final : public EventLoop {
 public:
  GtkEventLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}
  ~GtkEventLoop() override { g_main_loop_unref(loop_); }

  int run(std::function<void()> on_ready) override {
    post(std::move(on_ready));
    running_ = true;
    g_main_loop_run(loop_);
    running_ = false;
    return code_;
  }

  bool quit(int code) override {
    if (!running_ || !g_main_loop_is_running(loop_)) return false;
    code_ = code;
    g_main_loop_quit(loop_);
    return true;
  }

  void post(std::function<void()> task) override {
    auto* heap = new std::function<void()>(std::move(task));
    // Always later, never inline: a reply must not run inside the call that asked for it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          // An exception must not unwind through GLib's C frames (that ends the program): a task
          // that fails is skipped like any other failed step of a handler.
          try {
            (*static_cast<std::function<void()>*>(data))();
          } catch (...) {
          }
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

 private:
  GMainLoop* loop_;
  bool running_ = false;
  int code_ = 0;
};

}  // namespace

std::variant<std::unique_ptr<EventLoop>, std::string> create_gtk_event_loop(int& argc,
                                                                            char**& argv) {
  // X11 only, XWayland in a Wayland session: global hot keys and the key events of the shortcut
  // come from the X server, so the window must live there too, or the "global" shortcut would only
  // fire over X clients. GDK_BACKEND would override the choice; it is not ours to follow.
  g_unsetenv("GDK_BACKEND");
  gdk_set_allowed_backends("x11");
  const char* display = g_getenv("DISPLAY");
  if (!display || !*display) {
    return std::string(
        "Keine X11-Anzeige gefunden (DISPLAY ist nicht gesetzt). kesto läuft unter X11 oder in "
        "einer Wayland-Sitzung über XWayland.");
  }
  if (!gtk_init_check(&argc, &argv)) {
    return "Die X11-Anzeige „" + std::string(display) + "“ konnte nicht geöffnet werden.";
  }
  return std::unique_ptr<EventLoop>(std::make_unique<GtkEventLoop>());
}

}  // namespace kesto::platform
