// The Windows desktop integration: Win32, the notification area, the Credential Manager and the
// WebView2 web view.
#pragma once

#include "platform/platform.h"
#include "platform/windows/main_window.h"

namespace kesto::platform {

// `content` fills the main window (the web view); empty leaves it without one.
Platform windows_platform(win32::WindowContentFactory content = {});

namespace win32 {

std::variant<std::unique_ptr<EventLoop>, std::string> create_event_loop(int& argc, char**& argv);
std::unique_ptr<UrlOpener> create_url_opener();
std::unique_ptr<Clipboard> create_clipboard();

// A known folder of the user (FOLDERID_RoamingAppData, FOLDERID_LocalAppData …) as UTF-8; empty
// when the system cannot name it.
std::string known_folder(const GUID& id);

// The program's own arguments as UTF-8, from the command line Windows kept as UTF-16.
std::vector<std::string> command_line_arguments();

}  // namespace win32

}  // namespace kesto::platform
