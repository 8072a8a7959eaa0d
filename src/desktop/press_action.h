// The shortcut's effect: bring the main window to the user, or hide it when it already has the
// user's attention. Runs on the main thread.
#pragma once

#include <functional>
#include <optional>

namespace kesto::desktop {

// What the shortcut needs from the host's main window. A query answers nothing when it failed.
struct MainWindowOps {
  std::function<bool()> exists;
  std::function<std::optional<bool>()> is_visible;
  std::function<std::optional<bool>()> is_minimised;
  std::function<std::optional<bool>()> is_focused;
  std::function<void()> show;  // show, restore, focus
  std::function<void()> hide;  // send kesto:hidden, then hide
};

void press_action(const MainWindowOps& window);

}  // namespace kesto::desktop
