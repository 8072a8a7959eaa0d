// The chord hook's key source on Windows: a low-level keyboard hook (WH_KEYBOARD_LL) installed on
// the hook thread, whose own message loop delivers the events. The hook only watches: every
// event goes on to the rest of the system unchanged.
#include <windows.h>

#include "platform/key_source.h"
#include "platform/windows/win32_util.h"

namespace kesto::platform {

namespace {

// The hook procedure has no context argument; the sink of the thread's running source is kept
// per thread, and the hook runs on the thread that installed it.
thread_local const std::function<void(const KeyEvent&)>* t_sink = nullptr;

LRESULT CALLBACK keyboard_hook(int code, WPARAM w, LPARAM l) {
  if (code == HC_ACTION && t_sink) {
    const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(l);
    KeyEvent event;
    event.vk = static_cast<std::uint16_t>(info->vkCode);
    event.scan = static_cast<std::uint16_t>(info->scanCode);
    event.extended = (info->flags & LLKHF_EXTENDED) != 0;
    event.down = w == WM_KEYDOWN || w == WM_SYSKEYDOWN;
    (*t_sink)(event);
  }
  return CallNextHookEx(nullptr, code, w, l);
}

class LowLevelKeySource final : public KeySource {
 public:
  ~LowLevelKeySource() override { close(); }

  std::optional<std::string> open() override {
    hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook, GetModuleHandleW(nullptr), 0);
    if (!hook_) return win32::error_text(GetLastError());
    return std::nullopt;
  }

  void run(const std::function<void(const KeyEvent&)>& sink) override {
    t_sink = &sink;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    t_sink = nullptr;
    close();
  }

  void close() override {
    if (hook_) {
      UnhookWindowsHookEx(hook_);
      hook_ = nullptr;
    }
  }

  bool is_key_down(std::uint16_t vk) override { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

 private:
  HHOOK hook_ = nullptr;
};

}  // namespace

std::unique_ptr<KeySource> make_desktop_key_source() {
  return std::make_unique<LowLevelKeySource>();
}

}  // namespace kesto::platform
