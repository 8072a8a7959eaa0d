// The desktop preferences record and its file desktop-preferences.json in the user's
// configuration folder for this application.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/preferences_files.h"

namespace kesto::desktop {

struct Preferences {
  bool autostart = false;
  bool closeToTray = false;
  std::string shortcut;  // text form; empty means no shortcut
  std::string warning;   // a notice about the shortcut's activation; never read from outside
  bool operator==(const Preferences&) const = default;
};

inline constexpr std::string_view kPreferencesFile = "desktop-preferences.json";
inline constexpr std::string_view kPreferencesTemp = "desktop-preferences.tmp";

// One compact JSON object: autostart, closeToTray, shortcut, warning — in this order.
std::string preferences_to_json(const Preferences& prefs);

// The record a file's text stands for. Unknown keys are ignored and missing values default;
// anything that is not such an object gives the defaults. The warning is always empty.
Preferences preferences_from_json(std::string_view text);

// Reads <dir>/desktop-preferences.json; a missing or broken file gives the defaults, silently.
Preferences load_preferences(const std::filesystem::path& dir);

// The file operations of a save (platform/preferences_files.h); tests replace single steps.
using PreferencesFiles = platform::PreferencesFiles;
inline PreferencesFiles& real_preferences_files() { return platform::system_preferences_files(); }

}  // namespace kesto::desktop
