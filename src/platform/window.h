// The window shell as the host core needs it: the event loop on the main thread and the one main
// window with its web view. The Linux layer builds them from GTK and WebKitGTK.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace kesto::platform {

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Runs `on_ready` once the loop is running, then runs until quit(); returns the exit code.
  virtual int run(std::function<void()> on_ready) = 0;
  // Asks the loop to end with `code`. False when the request cannot reach a running loop.
  virtual bool quit(int code) = 0;
  // Runs `task` on the main thread soon. Callable from any thread.
  virtual void post(std::function<void()> task) = 0;
};

class MainWindow {
 public:
  virtual ~MainWindow() = default;

  // Each step reports whether it could be carried out; callers skip failed steps.
  virtual bool show() = 0;
  virtual bool restore() = 0;  // from minimised
  // Brings the window to the front with the keyboard focus. `activation_token` is the desktop's
  // token of the start that asked for it (may be empty).
  virtual bool focus(const std::string& activation_token) = 0;
  virtual bool hide() = 0;

  virtual bool is_visible() const = 0;
  virtual bool is_minimised() const = 0;
  virtual bool is_focused() const = 0;

  // Called on every close request (title-bar button, Alt+F4, window menu). Returning true lets
  // the window close, which ends the event loop with status 0; false keeps it.
  virtual void on_close_request(std::function<bool()> handler) = 0;

  // Delivers a host event to every document of the window's web view.
  virtual void send_event(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace kesto::platform
