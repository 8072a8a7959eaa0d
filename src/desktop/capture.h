// The shortcut capture: while the settings page records a new shortcut, the active one is
// suspended in both forms (system hot key and chord) so the keys reach the page, for a limited
// time at most.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "desktop/desktop_state.h"
#include "platform/hotkeys.h"

namespace kesto::desktop {

inline constexpr std::string_view kMsgReactivateFailed =
    "Hotkey konnte nicht wieder aktiviert werden: ";

// Starts (active) or ends a capture; an error text on failure. Holds the preferences lock for the
// whole call. `start_watchdog` is called when a capture starts; it must arrange for
// `capture_watchdog_fired` to run on the main thread once `window` has passed.
std::optional<std::string> set_shortcut_capture(DesktopState& state, bool active,
                                                platform::HotKeys& hotkeys,
                                                std::chrono::milliseconds window,
                                                const std::function<void()>& start_watchdog);

// The watchdog's follow-up on the main thread: ends a capture that nobody ended and whose time is
// up; does nothing when a later start moved the deadline.
void capture_watchdog_fired(DesktopState& state, platform::HotKeys& hotkeys);

}  // namespace kesto::desktop
