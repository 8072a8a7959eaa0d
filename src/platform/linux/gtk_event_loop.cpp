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
          (*static_cast<std::function<void()>*>(data))();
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
  if (!gtk_init_check(&argc, &argv)) {
    return std::string("Die Anzeige konnte nicht geöffnet werden (kein X-Server erreichbar).");
  }
  return std::unique_ptr<EventLoop>(std::make_unique<GtkEventLoop>());
}

}  // namespace kesto::platform
