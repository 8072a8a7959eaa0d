// The session lock and suspend on Windows, both told to a hidden top-level window of the main
// thread (power broadcasts reach top-level windows only, never message-only ones):
//  - WTS_SESSION_LOCK of WM_WTSSESSION_CHANGE, after WTSRegisterSessionNotification for this
//    session only (another user's lock on the same machine is none of ours);
//  - PBT_APMSUSPEND of WM_POWERBROADCAST, the computer going to sleep or hibernating.
// Every other session change (unlock, log-on, remote connect …) and power event leaves the lock
// alone. Without the session notification (the terminal service refused it) suspend still counts.
// After a resume, an unlock or a reconnect the chord hook may be gone (the system drops a hook
// that answered too slowly, and a machine paging back in is slow): the hook threads check it.
#include <windows.h>
#include <wtsapi32.h>

#include "platform/windows/win32_util.h"
#include "platform/windows/windows_platform.h"

namespace kesto::platform::win32 {

namespace {

class Win32SessionLock final : public SessionLockWatch {
 public:
  explicit Win32SessionLock(SessionLockHandler on_lock)
      : on_lock_(std::move(on_lock)),
        window_([this](UINT message, WPARAM w, LPARAM) { return on_message(message, w); },
                kSessionLockWindowTitle, true) {
    if (window_.handle())
      registered_ = WTSRegisterSessionNotification(window_.handle(), NOTIFY_FOR_THIS_SESSION);
  }

  ~Win32SessionLock() override {
    if (registered_) WTSUnRegisterSessionNotification(window_.handle());
  }

 private:
  std::optional<LRESULT> on_message(UINT message, WPARAM w) {
    const bool lock = (message == WM_WTSSESSION_CHANGE && w == WTS_SESSION_LOCK) ||
                      (message == WM_POWERBROADCAST && w == PBT_APMSUSPEND);
    if (lock && on_lock_) on_lock_();
    const bool back = (message == WM_WTSSESSION_CHANGE &&
                       (w == WTS_SESSION_UNLOCK || w == WTS_SESSION_LOGON ||
                        w == WTS_CONSOLE_CONNECT || w == WTS_REMOTE_CONNECT)) ||
                      (message == WM_POWERBROADCAST &&
                       (w == PBT_APMRESUMEAUTOMATIC || w == PBT_APMRESUMESUSPEND));
    if (back) check_key_hooks();
    return std::nullopt;  // DefWindowProcW grants every power change
  }

  SessionLockHandler on_lock_;
  MessageWindow window_;
  bool registered_ = false;
};

}  // namespace

std::unique_ptr<SessionLockWatch> watch_session_lock(SessionLockHandler on_lock) {
  return std::make_unique<Win32SessionLock>(std::move(on_lock));
}

}  // namespace kesto::platform::win32
