/*
 * Turns tray, close, lock and second-start events into calls on the main window, which may be
 * null. Showing and hiding each go through one function, so a cancelled close sends the documents
 * the same event as any other hide.
 */
#include "host/visibility.h"

namespace kesto::host {

void show_main_window(platform::MainWindow* window, const std::string& activation_token) {
  if (!window) return;
  window->show();
  window->restore();
  window->focus(activation_token);
}

void hide_main_window(platform::MainWindow* window) {
  if (!window) return;
  window->send_event(kHiddenEvent, nullptr);
  window->hide();
}

void on_session_locked(platform::MainWindow* window) {
  if (window) window->send_event(kHiddenEvent, nullptr);
}

bool on_close_request(platform::MainWindow* window, const std::function<bool()>& close_to_tray,
                      const std::function<bool()>& tray_shown) {
  // An empty function counts as "no", so a missing setting or tray check lets the window close
  // instead of hiding it.
  if (!close_to_tray || !close_to_tray()) return true;
  if (!tray_shown || !tray_shown()) return true;
  hide_main_window(window);
  return false;
}

void on_tray_menu(const std::string& id, platform::MainWindow* window,
                  const std::function<void()>& quit) {
  if (id == kTrayOpen)
    show_main_window(window);
  else if (id == kTrayQuit)
    quit();
}

void on_second_start(const std::vector<std::string>& argv, const std::string& activation_token,
                     platform::MainWindow* window, DeepLinks& links, std::string_view scheme) {
  if (auto link = callback_link(argv, scheme)) {
    // Recorded before sending, so the link is kept for the page to ask for even without a window.
    links.record(*link);
    if (window) window->send_event(kDeepLinkEvent, nlohmann::json::array({*link}));
  }
  if (has_background_flag(argv)) return;
  show_main_window(window, activation_token);
}

}  // namespace kesto::host
