// The real platform pieces of the desktop integration: the autostart entry, the system hot-key
// facility and the key source of the chord hook. The desktop core takes them through
// DesktopPlatform, so it never names the platform layer's factories itself.
#pragma once

#include <optional>
#include <string>

#include "desktop/desktop.h"
#include "platform/autostart.h"

namespace kesto::host {

// Attaches the autostart entry "kesto" (argument "--background"), the system hot-key facility and
// the desktop key source. An error text when the hot-key facility cannot be attached.
std::optional<std::string> attach_desktop_facilities(desktop::Desktop& desktop);

// The autostart entry "kesto" with its one argument "--background" (also what an uninstallation
// removes).
std::unique_ptr<platform::Autostart> autostart_entry();

}  // namespace kesto::host
