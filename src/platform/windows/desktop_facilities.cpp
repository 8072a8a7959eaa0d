// The real platform pieces of the desktop integration on Windows: the Run-key autostart entry,
// RegisterHotKey and the low-level keyboard hook.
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
