/*
 * Converts the preferences record to JSON text and back, and loads it by passing the file's bytes
 * to the same parser.
 */
#include "desktop/preferences.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace kesto::desktop {

std::string preferences_to_json(const Preferences& prefs) {
  nlohmann::ordered_json j;
  j["autostart"] = prefs.autostart;
  j["closeToTray"] = prefs.closeToTray;
  j["shortcut"] = prefs.shortcut;
  j["warning"] = prefs.warning;
  // An indent of -1 keeps the text on one line. Invalid UTF-8 in a string is replaced, where the
  // default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Preferences preferences_from_json(std::string_view text) {
  // With exceptions turned off, a syntax error gives a discarded value, which the next line tests.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  Preferences prefs;
  // A missing key keeps the default and succeeds; a wrong type fails, so
  // {"closeToTray":true,"autostart":1} loses both values.
  auto boolean = [&](const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  if (!boolean("autostart", prefs.autostart) || !boolean("closeToTray", prefs.closeToTray))
    return {};
  if (auto it = j.find("shortcut"); it != j.end()) {
    if (!it->is_string()) return {};
    prefs.shortcut = it->get<std::string>();
  }
  return prefs;
}

Preferences load_preferences(const std::filesystem::path& dir) {
  std::ifstream in(dir / kPreferencesFile, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  return preferences_from_json(text.str());
}

}  // namespace kesto::desktop
