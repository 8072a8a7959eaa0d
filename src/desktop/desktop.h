// The desktop integration as the host assembles it: preferences, the global shortcut (system hot
// key or chord), the shortcut capture and the commands of the settings page.
//
// Assembly, all on the main thread:
//   auto desktop = Desktop::create(hooks, preferences_dir);   // before the event loop
//   register_commands(table, desktop);
//   ... when the event loop is ready (setup routine):
//   desktop->attach(platform pieces);   // host/desktop_facilities.h: autostart + hot-key facility
//   desktop->start();   // load_preferences, activate_stored_shortcut, create_desktop_state
//   window close request: desktop->close_to_tray_enabled()
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/command.h"
#include "desktop/desktop_state.h"
#include "desktop/preferences.h"
#include "desktop/press_action.h"
#include "desktop/shortcut.h"
#include "platform/autostart.h"
#include "platform/hotkeys.h"
#include "platform/key_source.h"

namespace kesto::desktop {

inline constexpr std::string_view kMsgActivationFailed = "Hotkey konnte nicht registriert werden: ";
inline constexpr std::string_view kMsgTooLong = "Tastenkombination ist zu lang.";
inline constexpr std::string_view kMsgHotKeyTaken =
    "Diese Tastenkombination ist bereits belegt oder wird von Windows nicht unterstützt.";
inline constexpr std::string_view kMsgNotReady =
    "Die Desktop-Einstellungen sind noch nicht geladen.";

// What the desktop integration needs from the host.
struct HostHooks {
  // Runs a task on the main thread (callable from any thread).
  std::function<void(std::function<void()>)> post_to_main;
  MainWindowOps window;
};

// The platform pieces; the host attaches the real ones (host/desktop_facilities.h), tests fakes.
struct DesktopPlatform {
  std::unique_ptr<platform::Autostart> autostart;
  std::unique_ptr<platform::HotKeys> hotkeys;
  platform::KeySourceFactory key_source;
  PreferencesFiles* files = &real_preferences_files();
  std::chrono::milliseconds capture_window = std::chrono::seconds(60);
  std::chrono::milliseconds hook_answer_timeout = std::chrono::seconds(3);
};

class Desktop : public std::enable_shared_from_this<Desktop> {
 public:
  static std::shared_ptr<Desktop> create(HostHooks hooks, std::filesystem::path preferences_dir);

  // Takes the platform pieces and installs the hot-key handler.
  void attach(DesktopPlatform platform);

  // Loads the preferences, activates the stored shortcut and creates DesktopState.
  void start();

  std::shared_ptr<DesktopState> state() const { return state_; }
  bool close_to_tray_enabled() const;
  void press_action();

  // The commands (main thread).
  bridge::CommandResult desktop_preferences();
  bridge::CommandResult save_desktop_preferences(const bridge::Json& preferences);
  bridge::CommandResult set_shortcut_capture(bool active);
  static bridge::Json native_platform();

  // The start-up activation of a stored shortcut; the warning text, empty on success.
  std::string activate_stored_shortcut(const std::string& text);
  void on_hotkey(const platform::SystemHotKey& hotkey, bool pressed);

  DesktopPlatform& platform() { return platform_; }
  const std::filesystem::path& preferences_dir() const { return preferences_dir_; }

 private:
  Desktop(HostHooks hooks, std::filesystem::path preferences_dir);
  void start_watchdog();

  HostHooks hooks_;
  std::filesystem::path preferences_dir_;
  DesktopPlatform platform_;
  std::shared_ptr<keyhook::HookService> hook_;
  std::shared_ptr<DesktopState> state_;
};

// Registers desktop_preferences, save_desktop_preferences, native_platform and
// set_shortcut_capture. Before start() they answer kMsgNotReady (native_platform always works).
void register_commands(bridge::CommandTable& table, std::shared_ptr<Desktop> desktop);

bridge::Json preferences_json(const Preferences& prefs);

}  // namespace kesto::desktop
