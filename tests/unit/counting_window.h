// The stand-in for the host's main window that the desktop tests share: it always exists, is
// never minimised, has the focus whenever it is visible, and counts how often it was shown and
// hidden. The state stays in the test's own fields, which its assertions read directly.
#pragma once

#include <optional>

#include "desktop/press_action.h"

namespace kesto::testing {

inline desktop::MainWindowOps counting_window(bool& visible, int& shows, int& hides) {
  desktop::MainWindowOps window;
  window.exists = [] { return true; };
  window.is_visible = [&visible] { return std::optional<bool>(visible); };
  window.is_minimised = [] { return std::optional<bool>(false); };
  window.is_focused = [&visible] { return std::optional<bool>(visible); };
  window.show = [&] { ++shows, visible = true; };
  window.hide = [&] { ++hides, visible = false; };
  return window;
}

}  // namespace kesto::testing
