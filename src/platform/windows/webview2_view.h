// The WebView2 web view of the main window (Windows layer only): the private document origin
// served from the document table, the bridge's scripts injected before the documents run, the
// bridge over the web view's message channel, and no way out of the private origin.
//
// Creation is asynchronous (environment, then controller); until the view exists, loads, sizes
// and visibility are remembered and applied when it does. Everything runs on the thread that
// created the window, which must be a single-threaded COM apartment.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/web_view.h"

namespace kesto::platform::webview2 {

struct State;

class WebView2View {
 public:
  // Called at most once, from inside the web view's own callbacks, when the view cannot be
  // created after all: with the German text to show the user. It must not run a modal loop
  // there (post the message box to the event loop instead).
  using FailureHandler = std::function<void(const std::wstring& text)>;
  // Called (from the event loop) when the page's processes died more often than the view brings
  // them back on its own (three times in five minutes): tell the user, and call `retry` if
  // they want to try again.
  using BrokenHandler = std::function<void(std::function<void()> retry)>;
  // Runs a task later on the event loop: recoveries and the bridge's work never run inside the
  // engine's callbacks.
  using Defer = std::function<void(std::function<void()>)>;

  // Starts creating the view inside `parent`. When that cannot even begin (the runtime is
  // missing or cannot be loaded, the data folder cannot be made) the result is the German text
  // for the user, which says what failed and why.
  static std::variant<std::unique_ptr<WebView2View>, std::wstring> create(
      HWND parent, WebViewSetup setup, FailureHandler on_failure, BrokenHandler on_broken = {},
      Defer defer = {});
  ~WebView2View();
  WebView2View(const WebView2View&) = delete;
  WebView2View& operator=(const WebView2View&) = delete;

  // Loads a document of the private origin, e.g. "index.html".
  void load(std::string_view document);
  // Fits the view to the parent's client area (after WM_SIZE and on creation).
  void fit_to_parent();
  // The parent moved (WM_MOVE): lets the view place its pop-ups right.
  void parent_moved();
  // The parent was shown, hidden, minimised or restored: a hidden view's page knows it
  // (document.hidden) and may slow down.
  void set_visible(bool visible);
  // Gives the keyboard focus to the page (when the parent gets it).
  void focus();
  // Delivers a host event to the page through the relay.
  void send_event(std::string_view event, const nlohmann::json& payload);

 private:
  explicit WebView2View(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace kesto::platform::webview2
