// DesktopState: the one host object that holds the desktop preferences together with the chord
// hook's state and the shortcut capture. Locks are always taken in this order: preferences lock,
// then the hook service's start guard, then the chord hook's shared-state lock. The capture lock
// is taken after the preferences lock and released before the shared-state lock is taken.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/preferences.h"
#include "keyhook/hook_procedure.h"
#include "keyhook/hook_service.h"

namespace kesto::desktop {

struct DesktopState {
  // 1. The chord hook's shared state.
  std::shared_ptr<keyhook::ChordHookShared> chord_hook;
  // 2. The hook service; it owns the start guard and the flag whether its thread runs.
  std::shared_ptr<keyhook::HookService> hook_service;
  // 3. The current preferences.
  mutable std::mutex preferences_lock;
  Preferences preferences;
  // 4. The capture deadline the system hot key's handler consults.
  mutable std::mutex capture_lock;
  std::optional<keyhook::Clock::time_point> capture_deadline;

  // Whether a shortcut capture runs (deadline set and still ahead). Takes the capture lock.
  bool capture_running() const;
};

// Builds the state from the loaded record and the start-up warning (empty when the stored
// shortcut was activated), with no capture running.
std::shared_ptr<DesktopState> create_desktop_state(Preferences loaded, std::string warning,
                                                   std::shared_ptr<keyhook::HookService> hook);

// The close-to-tray preference, read under the preferences lock (at every close request).
bool close_to_tray_enabled(const DesktopState& state);

}  // namespace kesto::desktop
