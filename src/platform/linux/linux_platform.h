// The real Linux desktop integration: GTK, WebKitGTK, GIO, the StatusNotifierItem tray and the
// single-instance hand-off.
#pragma once

#include "platform/platform.h"

namespace kesto::platform {

Platform linux_platform();

// The pieces, for hosts that assemble their own platform.
std::variant<std::unique_ptr<EventLoop>, std::string> create_gtk_event_loop(int& argc,
                                                                            char**& argv);
std::unique_ptr<MainWindow> create_gtk_main_window(EventLoop& loop,
                                                   const config::WindowConfig& config,
                                                   WebViewSetup setup);
std::unique_ptr<UrlOpener> create_gio_url_opener();
std::unique_ptr<Clipboard> create_gtk_clipboard();
// logind (system bus: the own session's Lock, PrepareForSleep) and the screen savers of the
// session bus (org.freedesktop.ScreenSaver, org.gnome.ScreenSaver: ActiveChanged).
std::unique_ptr<SessionLockWatch> watch_dbus_session_lock(SessionLockHandler on_lock);

}  // namespace kesto::platform
