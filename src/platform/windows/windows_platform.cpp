#include "platform/windows/windows_platform.h"

#include <shellapi.h>
#include <shlobj.h>

#include "platform/windows/win32_util.h"

namespace kesto::platform {

namespace win32 {

std::filesystem::path known_folder(const GUID& id) {
  PWSTR path = nullptr;
  std::filesystem::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path)
    result = std::filesystem::path(path);
  CoTaskMemFree(path);
  return result;
}

bool become_dpi_aware() {
  // Sharp at every scale on every monitor. Only the first setting of a process counts, and every
  // window made before it (the single instance's hand-off window too) would stay scaled by the
  // system: the first thing main() does.
  if (SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return true;
  // Already set (a manifest, a starter's compatibility setting): fine when it is per monitor.
  const DPI_AWARENESS_CONTEXT current = GetThreadDpiAwarenessContext();
  if (AreDpiAwarenessContextsEqual(current, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
      AreDpiAwarenessContextsEqual(current, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE))
    return true;
  // Systems before the second version know the first one.
  return SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE) != FALSE;
}

std::vector<std::string> command_line_arguments() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> result;
  for (int i = 0; args && i < count; ++i) result.push_back(narrow(args[i]));
  if (args) LocalFree(args);
  return result;
}

}  // namespace win32

Platform windows_platform(win32::WindowContentFactory content) {
  return Platform{
      .create_event_loop = win32::create_event_loop,
      .create_main_window =
          [content](EventLoop& loop, const config::WindowConfig& config, WebViewSetup setup) {
            return win32::create_main_window(loop, config, std::move(setup), content);
          },
      .claim_single_instance =
          [](const std::string& app_id, const SecondStart& start,
             std::function<void(SecondStart)> on_second_start) {
            return claim_single_instance(app_id, start, std::move(on_second_start));
          },
      .url_opener = win32::create_url_opener,
      .clipboard = win32::create_clipboard,
      .create_tray = create_tray,
      .watch_session_lock = win32::watch_session_lock,
      // The web view's data is local to the machine; the preferences roam with the user.
      .user_data_dir = [] { return win32::known_folder(FOLDERID_LocalAppData); },
      .user_cache_dir = [] { return win32::known_folder(FOLDERID_LocalAppData); },
      .user_config_dir = [] { return win32::known_folder(FOLDERID_RoamingAppData); },
      .user_state_dir = [] { return win32::known_folder(FOLDERID_LocalAppData); },
  };
}

}  // namespace kesto::platform
