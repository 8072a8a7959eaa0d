// The main window's content on Windows: the WebView2 view with the window's document.
#pragma once

#include "platform/windows/main_window.h"

namespace kesto::platform::webview2 {

// Builds the web view inside the main window and loads its document. When the view cannot be
// created (above all: the Microsoft Edge WebView2 Runtime is missing) the user is told why in a
// message box and the program ends with a failure status instead of waiting in the tray.
win32::WindowContentFactory web_view_content();

}  // namespace kesto::platform::webview2
