#include "desktop/preferences.h"

#include <fcntl.h>
#include <unistd.h>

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
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Preferences preferences_from_json(std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  Preferences prefs;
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

namespace {

std::string os_error(std::string_view what, int err) {
  return std::string(what) + ": " + std::generic_category().message(err);
}

class RealFiles final : public PreferencesFiles {
 public:
  std::optional<std::string> create_directories(const std::filesystem::path& dir) override {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return os_error("Der Einstellungsordner konnte nicht angelegt werden", ec.value());
    return std::nullopt;
  }

  std::optional<std::string> write_file(const std::filesystem::path& file,
                                        std::string_view text) override {
    // Owner-only: the file names the user's shortcut and habits, nobody else needs to read it.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return os_error("Die Einstellungsdatei konnte nicht geschrieben werden", errno);
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::close(fd);
        return os_error("Die Einstellungsdatei konnte nicht geschrieben werden", err);
      }
      done += static_cast<std::size_t>(n);
    }
    // The rename that follows must never replace the old file with a half-written one.
    if (::fsync(fd) != 0) {
      int err = errno;
      ::close(fd);
      return os_error("Die Einstellungsdatei konnte nicht geschrieben werden", err);
    }
    if (::close(fd) != 0)
      return os_error("Die Einstellungsdatei konnte nicht geschrieben werden", errno);
    return std::nullopt;
  }

  std::optional<std::string> rename_file(const std::filesystem::path& from,
                                         const std::filesystem::path& to) override {
    if (std::rename(from.c_str(), to.c_str()) != 0)
      return os_error("Die Einstellungsdatei konnte nicht ersetzt werden", errno);
    return std::nullopt;
  }
};

}  // namespace

PreferencesFiles& real_preferences_files() {
  static RealFiles files;
  return files;
}

}  // namespace kesto::desktop
