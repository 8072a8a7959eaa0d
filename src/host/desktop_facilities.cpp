/*
 * Builds a DesktopPlatform and hands it to the desktop only as the last step, so when the hot-key
 * facility fails, its error is returned and nothing is attached, not even the autostart entry.
 */
#include "host/desktop_facilities.h"

namespace kesto::host {

std::unique_ptr<platform::Autostart> autostart_entry() {
  return platform::make_autostart("kesto", {"--background"});
}

std::optional<std::string> attach_desktop_facilities(desktop::Desktop& desktop) {
  desktop::DesktopPlatform p;
  p.autostart = autostart_entry();
  platform::HotKeysOrError hotkeys = platform::make_system_hotkeys();
  if (!hotkeys.hotkeys) return hotkeys.error;
  p.hotkeys = std::move(hotkeys.hotkeys);
  p.key_source = [] { return platform::make_desktop_key_source(); };
  desktop.attach(std::move(p));
  return std::nullopt;
}

}  // namespace kesto::host
