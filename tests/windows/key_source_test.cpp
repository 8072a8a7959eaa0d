// The chord hook on its "kesto-shortcut" thread, fed by the real low-level keyboard hook: keys
// injected with SendInput reach the unchanged hook procedure. The hook comes back after the
// system dropped it, and a thread that cannot be started says why in the system's words.
#include <windows.h>
#include <wtsapi32.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "keyhook/hook_service.h"
#include "platform/key_source.h"
#include "platform/startup_thread.h"
#include "platform/windows/win32_util.h"
#include "platform/windows/windows_platform.h"
#include "win_test_support.h"

namespace kesto {
namespace {

using wintest::Key;

TEST(LowLevelKeySource, ChordThroughTheRealHook) {
  std::atomic<int> fired{0};
  auto shared = std::make_shared<keyhook::ChordHookShared>();
  keyhook::HookService service(
      shared, [] { return platform::make_desktop_key_source(); }, [&] { ++fired; });
  ASSERT_EQ(service.install_chord(keys::Chord{keys::kFamilyControl, 'F', 'V'}),
            std::nullopt);

  // Right Control is an extended key: the family matches it.
  ASSERT_TRUE(wintest::send_keys(
      {{VK_RCONTROL, true, true}, {'F', true}, {'V', true}, {'V', true}, {'V', true}}));
  ASSERT_TRUE(wintest::pump_until([&] { return fired == 1; }));
  ASSERT_TRUE(wintest::send_keys({{'V', false}, {'V', true}}));  // a new hold
  ASSERT_TRUE(wintest::pump_until([&] { return fired == 2; }));
  ASSERT_TRUE(wintest::send_keys({{'V', false}, {'F', false}, {VK_RCONTROL, false, true}}));

  // The side-specific chord: left Control only. The wrong side first, then the right one; the
  // count proves the wrong side fired nothing.
  ASSERT_EQ(service.install_chord(keys::Chord{keys::kControlLeft, 'V'}), std::nullopt);
  ASSERT_TRUE(wintest::send_keys({{VK_RCONTROL, true, true}, {'V', true}, {'V', false},
                                  {VK_RCONTROL, false, true}}));
  ASSERT_TRUE(wintest::send_keys(
      {{VK_LCONTROL, true}, {'V', true}, {'V', false}, {VK_LCONTROL, false}}));
  ASSERT_TRUE(wintest::pump_until([&] { return fired >= 3; }));
  EXPECT_EQ(fired, 3);
}

// A low-level hook on a thread of its own (the thread that injects keys is not asked by wine),
// installed after the program's and so called before it: once its call to the next hook has
// returned, the program's hook (when there is one) has seen the key too. That tells "not fired"
// apart from "not yet fired" without waiting for time.
class Witness {
 public:
  Witness() {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, ready] {
      MSG msg;
      PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
      thread_id_ = GetCurrentThreadId();
      hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, &Witness::proc, GetModuleHandleW(nullptr), 0);
      SetEvent(ready);
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      if (hook_) UnhookWindowsHookEx(hook_);
    });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
  }
  ~Witness() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  bool ready() const { return hook_ != nullptr; }
  static inline std::atomic<int> releases{0};

 private:
  static LRESULT CALLBACK proc(int code, WPARAM w, LPARAM l) {
    LRESULT result = CallNextHookEx(nullptr, code, w, l);
    if (code == HC_ACTION && (w == WM_KEYUP || w == WM_SYSKEYUP)) ++releases;
    return result;
  }
  std::thread thread_;
  DWORD thread_id_ = 0;
  HHOOK hook_ = nullptr;
};

TEST(LowLevelKeySource, HookTheSystemDroppedIsBackAfterResumeAndUnlock) {
  std::atomic<int> fired{0};
  auto shared = std::make_shared<keyhook::ChordHookShared>();
  keyhook::HookService service(
      shared, [] { return platform::make_desktop_key_source(); }, [&] { ++fired; });
  ASSERT_EQ(service.install_chord(keys::Chord{keys::kControlLeft, VK_F9}), std::nullopt);
  // The route the system takes: its messages to the hidden window of the session lock watch.
  auto watch = platform::win32::watch_session_lock([] {});
  HWND window = FindWindowW(L"KestoMessageWindow", platform::win32::kSessionLockWindowTitle);
  ASSERT_NE(window, nullptr);
  auto chord = [] {
    return wintest::send_keys(
        {{VK_LCONTROL, true}, {VK_F9, true}, {VK_F9, false}, {VK_LCONTROL, false}});
  };
  ASSERT_TRUE(chord());
  ASSERT_TRUE(wintest::pump_until([&] { return fired == 1; }));

  struct Case {
    const char* what;
    UINT message;
    WPARAM code;
  };
  for (const Case& c : {Case{"resume", WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC},
                        Case{"unlock", WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK}}) {
    SCOPED_TRACE(c.what);
    const int before = fired;
    ASSERT_TRUE(platform::win32::drop_key_hooks_for_tests());
    {
      // Gone indeed: the chord's last release passed every hook, and nothing fired.
      Witness witness;
      ASSERT_TRUE(witness.ready());
      const int releases = Witness::releases;
      ASSERT_TRUE(chord());
      ASSERT_TRUE(wintest::pump_until([&] { return Witness::releases >= releases + 2; }));
      EXPECT_EQ(fired, before);
    }
    const unsigned installs = platform::win32::key_hook_installs();
    ASSERT_TRUE(PostMessageW(window, c.message, c.code,
                             c.message == WM_WTSSESSION_CHANGE ? WTSGetActiveConsoleSessionId() : 0));
    ASSERT_TRUE(wintest::pump_until([&] { return platform::win32::key_hook_installs() > installs; }));
    ASSERT_TRUE(chord());
    ASSERT_TRUE(wintest::pump_until([&] { return fired == before + 1; }));
  }
}

TEST(HookService, AThreadThatCannotStartIsReportedInTheSystemsWords) {
  // More stack than any address space holds: the system refuses to make the thread.
  constexpr std::size_t kImpossible = std::size_t{1} << 62;
  bool ran = false;
  keyhook::HookService service(
      std::make_shared<keyhook::ChordHookShared>(),
      [] { return platform::make_desktop_key_source(); }, [] {}, std::chrono::seconds(3),
      [&](std::function<void()> task) {
        return platform::start_detached_thread(kImpossible, [&ran, task] {
          ran = true;
          task();
        });
      });
  std::optional<std::string> error = service.install_chord(keys::Chord{keys::kControlLeft, 'K'});
  ASSERT_TRUE(error);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(service.started());
  // The same request once more, to learn what the system answers to it.
  HANDLE thread = CreateThread(nullptr, kImpossible, [](LPVOID) -> DWORD { return 0; }, nullptr,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_EQ(thread, nullptr);
  EXPECT_EQ(*error, std::string(keyhook::kMsgServiceNotStarted) +
                        platform::win32::error_text(GetLastError()));
}

}  // namespace
}  // namespace kesto
