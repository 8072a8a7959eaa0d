// The session lock watch: the messages Windows sends at a lock of this session and at suspend,
// posted to its window as the system would, call the handler; every other session change and
// power event does not.
#include <windows.h>
#include <wtsapi32.h>

#include <gtest/gtest.h>

#include "platform/windows/win32_util.h"
#include "platform/windows/windows_platform.h"
#include "win_test_support.h"

namespace kesto {
namespace {

TEST(SessionLockWatch, LockAndSuspendCallTheHandlerOtherEventsDoNot) {
  int locks = 0;
  auto watch = platform::win32::watch_session_lock([&] { ++locks; });
  ASSERT_NE(watch, nullptr);
  // A hidden top-level window: only those receive power broadcasts.
  HWND window = FindWindowW(L"KestoMessageWindow", platform::win32::kSessionLockWindowTitle);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());
  EXPECT_FALSE(IsWindowVisible(window));

  struct Case {
    const char* what;
    UINT message;
    WPARAM code;
    bool locks;
  };
  const DWORD session = WTSGetActiveConsoleSessionId();
  for (const Case& c : {
           Case{"unlock", WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, false},
           Case{"log-on", WM_WTSSESSION_CHANGE, WTS_SESSION_LOGON, false},
           Case{"remote connect", WM_WTSSESSION_CHANGE, WTS_REMOTE_CONNECT, false},
           Case{"console disconnect", WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT, false},
           Case{"resume", WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, false},
           Case{"power source", WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, false},
           Case{"lock", WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, true},
           Case{"suspend", WM_POWERBROADCAST, PBT_APMSUSPEND, true},
       }) {
    SCOPED_TRACE(c.what);
    const int before = locks;
    ASSERT_TRUE(PostMessageW(window, c.message, c.code,
                             c.message == WM_WTSSESSION_CHANGE ? session : 0));
    // A marker behind it in the same queue: once the marker is handled, so is the event.
    bool marker = false;
    platform::win32::MessageWindow probe([&](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (message == WM_APP) marker = true;
      return std::nullopt;
    });
    ASSERT_TRUE(PostMessageW(probe.handle(), WM_APP, 0, 0));
    ASSERT_TRUE(wintest::pump_until([&] { return marker; }));
    EXPECT_EQ(locks - before, c.locks ? 1 : 0);
  }

  // Once the watch is gone, a lock calls nothing.
  watch.reset();
  EXPECT_EQ(FindWindowW(L"KestoMessageWindow", platform::win32::kSessionLockWindowTitle), nullptr);
}

}  // namespace
}  // namespace kesto
