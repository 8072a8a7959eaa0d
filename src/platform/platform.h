// The platform layer as the host's start-up uses it: one factory per facility. The Linux layer
// provides the real ones (platform/linux/linux_platform.h); a test host may replace single ones.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "config/app_config.h"
#include "platform/clipboard.h"
#include "platform/session_lock.h"
#include "platform/single_instance.h"
#include "platform/tray.h"
#include "platform/url_opener.h"
#include "platform/web_view.h"
#include "platform/window.h"

namespace kesto::platform {

struct Platform {
  // Connects to the display; a German error text when there is none.
  std::function<std::variant<std::unique_ptr<EventLoop>, std::string>(int& argc, char**& argv)>
      create_event_loop;
  std::function<std::unique_ptr<MainWindow>(EventLoop& loop, const config::WindowConfig& config,
                                            WebViewSetup setup)>
      create_main_window;
  std::function<InstanceClaim(const std::string& app_id, const SecondStart& start,
                              std::function<void(SecondStart)> on_second_start)>
      claim_single_instance;
  std::function<std::unique_ptr<UrlOpener>()> url_opener;
  std::function<std::unique_ptr<Clipboard>()> clipboard;
  std::function<std::variant<std::unique_ptr<Tray>, std::string>(TrayConfig config)> create_tray;
  // The session lock and suspend signals. A platform without them leaves this empty; a watch
  // that finds no source watches nothing (the program runs as before).
  std::function<std::unique_ptr<SessionLockWatch>(SessionLockHandler on_lock)> watch_session_lock;
  // Where the web view keeps its data and cache (folders named after the application). Paths, not
  // text: on Windows a user's folder may hold any character, which only the system's own UTF-16
  // form carries without loss.
  std::function<std::filesystem::path()> user_data_dir;
  std::function<std::filesystem::path()> user_cache_dir;
  std::function<std::filesystem::path()> user_config_dir;
  std::function<std::filesystem::path()> user_state_dir;
};

}  // namespace kesto::platform
