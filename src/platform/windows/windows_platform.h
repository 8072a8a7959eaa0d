// The Windows desktop integration: Win32, the notification area, the Credential Manager and the
// WebView2 web view.
#pragma once

#include <filesystem>

#include "platform/platform.h"
#include "platform/windows/main_window.h"

namespace kesto::platform {

// `content` fills the main window (the web view); empty leaves it without one.
Platform windows_platform(win32::WindowContentFactory content = {});

namespace win32 {

std::variant<std::unique_ptr<EventLoop>, std::string> create_event_loop(int& argc, char**& argv);
std::unique_ptr<UrlOpener> create_url_opener();
std::unique_ptr<Clipboard> create_clipboard();

// The title of the hidden window that hears the session lock and suspend (for tests that play the
// system and post those messages to it).
inline constexpr wchar_t kSessionLockWindowTitle[] = L"kesto session lock";
// Calls `on_lock` on the main thread when this session locks or the computer suspends.
std::unique_ptr<SessionLockWatch> watch_session_lock(SessionLockHandler on_lock);

// The chord hook may have been removed by the system (it does so silently when the hook once
// answers too slowly, e.g. while a resumed computer pages back in): has every hook thread put
// its hook in again. Returns at once; any thread.
void check_key_hooks();
// For tests that play the system: removes every hook thread's hook behind its back (true once
// all are gone), and counts the hooks ever installed.
bool drop_key_hooks_for_tests();
unsigned key_hook_installs();

// A known folder of the user (FOLDERID_RoamingAppData, FOLDERID_LocalAppData …) as the system
// names it in UTF-16; empty when the system cannot name it.
std::filesystem::path known_folder(const GUID& id);

// The edge in pixels of the tray's icon as it now stands in the notification area.
int tray_icon_size(const Tray& tray);

// Makes the process aware of each monitor's scale; call before any window exists. False when the
// system keeps it scaled (blurred, but working).
bool become_dpi_aware();

// The program's own arguments as UTF-8, from the command line Windows kept as UTF-16.
std::vector<std::string> command_line_arguments();

}  // namespace win32

}  // namespace kesto::platform
