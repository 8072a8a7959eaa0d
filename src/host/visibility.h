// When the main window is on screen: showing, hiding, the close request, the tray and later
// starts of the program. All of it runs on the main thread; every step that fails is skipped.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/launch.h"
#include "platform/window.h"

namespace kesto::host {

// Show, restore from minimised, give the focus; each step tried. Nothing without a window.
void show_main_window(platform::MainWindow* window, const std::string& activation_token = {});

// Tell the documents the window goes out of sight (kesto:hidden, null), then hide it.
void hide_main_window(platform::MainWindow* window);

// The desktop session locked or the computer goes to sleep: the documents hear what they hear
// before the window hides (kesto:hidden, null), whether it is shown or not; it stays as it is.
void on_session_locked(platform::MainWindow* window);

// The close request: with close-to-tray off the window may close (the program ends with 0);
// on, the close is cancelled and the window hidden. Returns whether the window may close.
// Close-to-tray counts only while a tray shows the icon: a hidden window with no icon to bring it
// back (a desktop without a tray host) could neither be reopened nor quit.
bool on_close_request(platform::MainWindow* window, const std::function<bool()>& close_to_tray,
                      const std::function<bool()>& tray_shown);

// Tray menu items, in menu order.
inline constexpr const char* kTrayOpen = "open";
inline constexpr const char* kTrayQuit = "quit";
inline constexpr const char* kTrayTooltip = "kesto";
inline constexpr const char* kTrayOpenText = "kesto öffnen";
inline constexpr const char* kTrayQuitText = "kesto beenden";

// A tray menu selection: "open" shows the window, "quit" asks `quit`, anything else is ignored.
void on_tray_menu(const std::string& id, platform::MainWindow* window,
                  const std::function<void()>& quit);

// A later start handed over by the single-instance facility: a lone callback link goes to the
// documents, then the window is shown unless "--background" is among the arguments.
void on_second_start(const std::vector<std::string>& argv, const std::string& activation_token,
                     platform::MainWindow* window, DeepLinks& links, std::string_view scheme);

}  // namespace kesto::host
