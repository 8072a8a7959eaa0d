/*
 * Fills the Platform table with the Linux implementations. Building it creates no window, loop or
 * tray; that happens when a caller invokes an entry.
 */
#include "platform/linux/linux_platform.h"

#include <glib.h>

namespace kesto::platform {

Platform linux_platform() {
  return Platform{
      .create_event_loop = create_gtk_event_loop,
      .create_main_window = create_gtk_main_window,
      .claim_single_instance =
          [](const std::string& app_id, const SecondStart& start,
             std::function<void(SecondStart)> on_second_start) {
            // Inside the lambda this name finds the namespace's function, not the Platform member
            // being set. The handler is moved on, as this call is its last use here.
            return claim_single_instance(app_id, start, std::move(on_second_start));
          },
      .url_opener = create_gio_url_opener,
      .clipboard = create_gtk_clipboard,
      .create_tray = create_tray,
      .watch_session_lock = watch_dbus_session_lock,
      .user_data_dir = [] { return std::filesystem::path(g_get_user_data_dir()); },
      .user_cache_dir = [] { return std::filesystem::path(g_get_user_cache_dir()); },
      .user_config_dir = [] { return std::filesystem::path(g_get_user_config_dir()); },
      .user_state_dir = [] { return std::filesystem::path(g_get_user_state_dir()); },
  };
}

}  // namespace kesto::platform
