// The computer's own lock: the desktop session locks (screen locker, screen saver) or the
// computer is about to sleep. The host treats both like hiding its window, so no revealed value
// stays on a screen nobody watches.
#pragma once

#include <functional>
#include <memory>

namespace kesto::platform {

// Watches while it lives; `on_lock` runs on the main thread at every lock or suspend.
class SessionLockWatch {
 public:
  virtual ~SessionLockWatch() = default;
};

using SessionLockHandler = std::function<void()>;

}  // namespace kesto::platform
