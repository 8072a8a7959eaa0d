// The main thread's Win32 message loop. Tasks from other threads are queued and announced to a
// message window of the main thread; a quit request travels the same way, so that it ends the
// loop of the main thread whichever thread asks.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <deque>
#include <mutex>

#include "platform/windows/win32_util.h"
#include "platform/windows/windows_platform.h"

namespace kesto::platform::win32 {

namespace {

constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;

class Win32EventLoop final : public EventLoop {
 public:
  Win32EventLoop()
      : window_([this](UINT message, WPARAM w, LPARAM) -> std::optional<LRESULT> {
          if (message == kRunTasks) {
            run_tasks();
            return 0;
          }
          if (message == kQuit) {
            PostQuitMessage(static_cast<int>(w));
            return 0;
          }
          return std::nullopt;
        }) {}

  bool ready() const { return window_.handle() != nullptr; }

  int run(std::function<void()> on_ready) override {
    post(std::move(on_ready));
    MSG msg;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return got == 0 ? static_cast<int>(msg.wParam) : 1;
  }

  bool quit(int code) override {
    return PostMessageW(window_.handle(), kQuit, static_cast<WPARAM>(code), 0) != FALSE;
  }

  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(lock_);
      tasks_.push_back(std::move(task));
    }
    PostMessageW(window_.handle(), kRunTasks, 0, 0);
  }

 private:
  void run_tasks() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(lock_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      if (task) task();
    }
  }

  MessageWindow window_;
  std::mutex lock_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace

std::variant<std::unique_ptr<EventLoop>, std::string> create_event_loop(int&, char**&) {
  // The web view's COM objects live in this thread's single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE)
    return "COM konnte nicht initialisiert werden: " + error_text(static_cast<DWORD>(com));
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  auto loop = std::make_unique<Win32EventLoop>();
  if (!loop->ready())
    return "Die Nachrichtenschleife konnte nicht eingerichtet werden: " +
           error_text(GetLastError());
  return std::unique_ptr<EventLoop>(std::move(loop));
}

}  // namespace kesto::platform::win32
