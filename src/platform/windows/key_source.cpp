// The chord hook's key source on Windows: a low-level keyboard hook (WH_KEYBOARD_LL) installed on
// the hook thread, whose own message loop delivers the events. The hook only watches: every
// event goes on to the rest of the system unchanged.
//
// The system removes such a hook without a word when it once answers too slowly (its
// LowLevelHooksTimeout: a loaded machine, pages swapped out after a resume). So the hook is put
// in again whenever it may have gone: on the main thread's word after a resume or an unlock
// (check_key_hooks), and when the thread's own timer finds input the hook never saw. The thread
// has no window; these requests are thread messages, handled between two key events.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/key_source.h"
#include "platform/windows/win32_util.h"
#include "platform/windows/windows_platform.h"

namespace kesto::platform {

namespace {

constexpr UINT kCheckHook = WM_APP + 40;  // from any thread: the hook may be gone
constexpr UINT kDropHook = WM_APP + 41;   // from a test: remove it as the system would
// How often the thread looks for input its hook did not see.
constexpr UINT kCheckEveryMs = 60 * 1000;

// The threads that run a hook (one in the program; tests may start more).
std::mutex g_threads_lock;
std::vector<DWORD> g_threads;
std::atomic<unsigned> g_installs{0};

// The hook procedure has no context argument; the sink of the thread's running source is kept
// per thread, and the hook runs on the thread that installed it.
thread_local const std::function<void(const KeyEvent&)>* t_sink = nullptr;
thread_local DWORD t_last_event = 0;  // GetTickCount() of the hook's last call

LRESULT CALLBACK keyboard_hook(int code, WPARAM w, LPARAM l) {
  if (code == HC_ACTION && t_sink) {
    const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(l);
    t_last_event = GetTickCount();
    KeyEvent event;
    event.vk = static_cast<std::uint16_t>(info->vkCode);
    event.scan = static_cast<std::uint16_t>(info->scanCode);
    event.extended = (info->flags & LLKHF_EXTENDED) != 0;
    event.down = w == WM_KEYDOWN || w == WM_SYSKEYDOWN;
    (*t_sink)(event);
  }
  return CallNextHookEx(nullptr, code, w, l);
}

HHOOK install_hook() {
  HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook, GetModuleHandleW(nullptr), 0);
  if (hook) ++g_installs;
  return hook;
}

class LowLevelKeySource final : public KeySource {
 public:
  ~LowLevelKeySource() override { close(); }

  std::optional<std::string> open() override {
    hook_ = install_hook();
    if (!hook_) return win32::error_text(GetLastError());
    return std::nullopt;
  }

  void run(const std::function<void(const KeyEvent&)>& sink) override {
    t_sink = &sink;
    t_last_event = GetTickCount();
    MSG msg;
    // The thread's queue exists before anyone is told where to post.
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    const DWORD me = GetCurrentThreadId();
    {
      std::lock_guard lock(g_threads_lock);
      g_threads.push_back(me);
    }
    const UINT_PTR timer = SetTimer(nullptr, 0, kCheckEveryMs, nullptr);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.hwnd == nullptr && msg.message == kCheckHook) {
        reinstall();
      } else if (msg.hwnd == nullptr && msg.message == WM_TIMER && msg.wParam == timer) {
        if (input_unseen()) reinstall();
      } else if (msg.hwnd == nullptr && msg.message == kDropHook) {
        // What the system does: the hook is gone, and this source is not told.
        UnhookWindowsHookEx(hook_);
        SetEvent(reinterpret_cast<HANDLE>(msg.lParam));
      } else {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    if (timer) KillTimer(nullptr, timer);
    {
      std::lock_guard lock(g_threads_lock);
      g_threads.erase(std::remove(g_threads.begin(), g_threads.end(), me), g_threads.end());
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
  // The system saw input (keys, or the mouse: it does not tell them apart) after the hook's last
  // call. Moving only the mouse makes this true too; a needless reinstall costs next to nothing.
  static bool input_unseen() {
    LASTINPUTINFO last{sizeof(last), 0};
    if (!GetLastInputInfo(&last)) return true;
    return static_cast<LONG>(last.dwTime - t_last_event) > 1000;
  }

  // The new hook first, then the old one away: no key passes unseen in between, and none is seen
  // twice (both run on this thread, which does nothing else meanwhile). Removing a hook the system
  // already removed fails, which is what we expect then.
  void reinstall() {
    HHOOK fresh = install_hook();
    if (!fresh) return;  // the old one stays; asked again at the next check
    if (hook_) UnhookWindowsHookEx(hook_);
    hook_ = fresh;
    t_last_event = GetTickCount();
  }

  HHOOK hook_ = nullptr;
};

}  // namespace

std::unique_ptr<KeySource> make_desktop_key_source() {
  return std::make_unique<LowLevelKeySource>();
}

namespace win32 {

void check_key_hooks() {
  std::lock_guard lock(g_threads_lock);
  for (DWORD thread : g_threads) PostThreadMessageW(thread, kCheckHook, 0, 0);
}

bool drop_key_hooks_for_tests() {
  std::vector<DWORD> threads;
  {
    std::lock_guard lock(g_threads_lock);
    threads = g_threads;
  }
  for (DWORD thread : threads) {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const bool ok = done && PostThreadMessageW(thread, kDropHook, 0, reinterpret_cast<LPARAM>(done)) &&
                    WaitForSingleObject(done, 30000) == WAIT_OBJECT_0;
    if (done) CloseHandle(done);
    if (!ok) return false;
  }
  return !threads.empty();
}

unsigned key_hook_installs() { return g_installs; }

}  // namespace win32

}  // namespace kesto::platform
