#include "platform/windows/webview2_content.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "config/app_config.h"
#include "host/crash_reload.h"
#include "platform/windows/webview2_runtime.h"
#include "platform/windows/webview2_transport.h"
#include "platform/windows/webview2_view.h"

namespace kesto::platform::webview2 {

namespace {

class WebViewContent final : public win32::WindowContent {
 public:
  explicit WebViewContent(std::unique_ptr<WebView2View> view) : view_(std::move(view)) {}

  void resize(int, int) override { view_->fit_to_parent(); }
  void focus() override { view_->focus(); }
  void visible(bool shown) override { view_->set_visible(shown); }
  void moved() override { view_->parent_moved(); }
  void send_event(std::string_view event, const nlohmann::json& payload) override {
    view_->send_event(event, payload);
  }

 private:
  std::unique_ptr<WebView2View> view_;
};

// The page's processes kept dying although they were brought back each time: the Linux view's
// notice, with the message box's own button to try again.
std::wstring page_broken_text() {
  return widen(host::kCrashNoticeTitle) + L"\n\n" + widen(host::kCrashNoticeText) +
         L"\n\nMit „Wiederholen“ wird sie erneut geladen.";
}

// The program cannot work without its page: say why, then end with a failure status.
void give_up(EventLoop& loop, const std::wstring& text) {
  show_web_view_problem(nullptr, text);
  loop.quit(EXIT_FAILURE);
}

}  // namespace

win32::WindowContentFactory web_view_content() {
  return [](HWND parent, EventLoop& loop,
            WebViewSetup setup) -> std::unique_ptr<win32::WindowContent> {
    auto created = WebView2View::create(
        parent, std::move(setup),
        [&loop](const std::wstring& text) {
          // Reported from inside the web view's callback: the message box waits for the loop.
          loop.post([&loop, text] { give_up(loop, text); });
        },
        [&loop, parent](std::function<void()> retry) {
          loop.post([parent, retry = std::move(retry)] {
            if (MessageBoxW(parent, page_broken_text().c_str(), L"Kesto",
                            MB_RETRYCANCEL | MB_ICONWARNING | MB_SETFOREGROUND) == IDRETRY)
              retry();
          });
        },
        [&loop](std::function<void()> task) { loop.post(std::move(task)); });
    if (auto* text = std::get_if<std::wstring>(&created)) {
      give_up(loop, *text);
      return nullptr;
    }
    auto view = std::move(std::get<std::unique_ptr<WebView2View>>(created));
    view->load(config::main_window().document);
    return std::make_unique<WebViewContent>(std::move(view));
  };
}

}  // namespace kesto::platform::webview2
