/*
 * Suspends the active shortcut while a new one is recorded and brings it back afterwards. The
 * deadline is kept twice, in the desktop state and in the chord hook's shared data, each under its
 * own lock and both written while the preferences lock is held. Start and end deal with the hot
 * key first, so a failure there leaves both deadlines as they were.
 */
#include "desktop/capture.h"

#include "desktop/shortcut.h"

namespace kesto::desktop {

std::optional<std::string> set_shortcut_capture(DesktopState& state, bool active,
                                                platform::HotKeys& hotkeys,
                                                std::chrono::milliseconds window,
                                                const std::function<void()>& start_watchdog) {
  std::lock_guard prefs(state.preferences_lock);
  ParsedShortcut stored = parse_shortcut(state.preferences.shortcut, hotkeys);
  const platform::SystemHotKey* hotkey = system_hotkey_of(stored);

  if (active) {
    // A second start during a capture finds the hot key already released and just moves the
    // deadline.
    if (hotkey && hotkeys.is_registered(*hotkey)) {
      if (std::optional<std::string> error = hotkeys.unregister_hotkey(*hotkey)) return error;
    }
    const keyhook::Clock::time_point deadline = keyhook::Clock::now() + window;
    {
      std::lock_guard capture(state.capture_lock);
      state.capture_deadline = deadline;
    }
    {
      std::lock_guard shared(state.chord_hook->lock);
      state.chord_hook->capture_deadline = deadline;
      ++state.chord_hook->generation;
    }
    if (start_watchdog) start_watchdog();
    return std::nullopt;
  }

  if (hotkey && !hotkeys.is_registered(*hotkey)) {
    if (std::optional<std::string> error = hotkeys.register_hotkey(*hotkey)) {
      // The deadlines stay: the capture lapses by itself, and the next save retries.
      state.preferences.warning = std::string(kMsgReactivateFailed) + *error;
      // The stored warning makes save_desktop_preferences try the registration again even if the
      // shortcut is unchanged.
      return state.preferences.warning;
    }
  }
  {
    std::lock_guard capture(state.capture_lock);
    state.capture_deadline.reset();
  }
  {
    std::lock_guard shared(state.chord_hook->lock);
    state.chord_hook->capture_deadline.reset();
    ++state.chord_hook->generation;
  }
  return std::nullopt;
}

void capture_watchdog_fired(DesktopState& state, platform::HotKeys& hotkeys) {
  if (state.capture_running()) return;  // a later start moved the deadline
  (void)set_shortcut_capture(state, false, hotkeys, {}, {});
}

}  // namespace kesto::desktop
