#include "desktop/press_action.h"

namespace kesto::desktop {

void press_action(const MainWindowOps& window) {
  if (!window.exists || !window.exists()) return;
  auto show = [&] {
    if (window.show) window.show();
  };
  auto query = [](const std::function<std::optional<bool>()>& q) {
    return q ? q() : std::optional<bool>();
  };
  // A window the user cannot see or type into is brought forward; only a window that already
  // has the focus is hidden. A failed query shows it: showing is the harmless choice.
  std::optional<bool> visible = query(window.is_visible);
  if (!visible || !*visible) return show();
  std::optional<bool> minimised = query(window.is_minimised);
  if (!minimised || *minimised) return show();
  std::optional<bool> focused = query(window.is_focused);
  if (!focused || !*focused) return show();
  if (window.hide) window.hide();
}

}  // namespace kesto::desktop
