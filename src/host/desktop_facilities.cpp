// The real platform pieces of the desktop integration on Linux: the XDG autostart entry, the X11
// hot-key facility and the XInput2 key source. (Lives in the platform layer so the core links
// without it.)
#include "desktop/desktop.h"

namespace kesto::desktop {

std::optional<std::string> Desktop::attach_system() {
  DesktopPlatform p;
  p.autostart = platform::make_autostart("kesto", {"--background"});
  platform::HotKeysOrError hotkeys = platform::make_system_hotkeys();
  if (!hotkeys.hotkeys) return hotkeys.error;
  p.hotkeys = std::move(hotkeys.hotkeys);
  p.key_source = [] { return platform::make_desktop_key_source(); };
  attach(std::move(p));
  return std::nullopt;
}

}  // namespace kesto::desktop
