/*
 * Assembles the shared desktop state at start-up and reads two facts from it, each under its own
 * lock.
 */
#include "desktop/desktop_state.h"

namespace kesto::desktop {

bool DesktopState::capture_running() const {
  std::lock_guard lock(capture_lock);
  return capture_deadline && *capture_deadline > keyhook::Clock::now();
}

std::shared_ptr<DesktopState> create_desktop_state(Preferences loaded, std::string warning,
                                                   std::shared_ptr<keyhook::HookService> hook) {
  auto state = std::make_shared<DesktopState>();
  // Read before the next line moves from hook, which leaves the pointer null.
  state->chord_hook = hook->shared();
  state->hook_service = std::move(hook);
  state->preferences = std::move(loaded);
  // Set after the record is moved in, which would otherwise overwrite it.
  state->preferences.warning = std::move(warning);
  return state;
}

bool close_to_tray_enabled(const DesktopState& state) {
  std::lock_guard lock(state.preferences_lock);
  return state.preferences.closeToTray;
}

}  // namespace kesto::desktop
