// The main window on Windows: a top-level Win32 window whose client area holds the web view.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "platform/web_view.h"
#include "platform/window.h"

namespace kesto::platform::win32 {

// What fills the window's client area (the web view).
class WindowContent {
 public:
  virtual ~WindowContent() = default;
  // The client area's new size in physical pixels.
  virtual void resize(int width, int height) = 0;
  // The window got the keyboard focus; the content takes it.
  virtual void focus() = 0;
  // The window was shown or restored (true), or hidden or minimised (false).
  virtual void visible(bool) {}
  // The window moved on the screen (pop-ups of the content follow it).
  virtual void moved() {}
  virtual void send_event(std::string_view event, const nlohmann::json& payload) = 0;
};

// Builds the content inside `parent`; nullptr leaves the window empty.
using WindowContentFactory =
    std::function<std::unique_ptr<WindowContent>(HWND parent, EventLoop& loop, WebViewSetup setup)>;

// Creates the window hidden, with the configured inner size in logical pixels, title and the
// application icon. nullptr when the window cannot be created.
std::unique_ptr<MainWindow> create_main_window(EventLoop& loop, const config::WindowConfig& config,
                                               WebViewSetup setup,
                                               const WindowContentFactory& content);

}  // namespace kesto::platform::win32
