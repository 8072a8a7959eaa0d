// Start at login on Linux: an XDG autostart entry <name>.desktop in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart) that runs this program with fixed arguments. It is replaced
// through a temporary file, so a half-written entry never exists.
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/autostart.h"

namespace kesto::platform {

namespace {

std::string os_error(std::string_view what, int err) {
  return std::string(what) + ": " + std::generic_category().message(err);
}

// One argument of an Exec line: quoted, with the characters that are special inside quotes
// escaped, then escaped once more as a desktop-file string; "%" is doubled so it is never taken
// for a field code. A path can therefore never turn into a different command.
std::string exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out;
}

// The path of the running program for the entry. After an upgrade has replaced the file while the
// program runs, the kernel names it "<path> (deleted)"; the installed program at <path> is the one
// to start at the next login.
std::optional<std::string> program_path() {
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return std::nullopt;
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted) && !std::filesystem::exists(path, ec)) {
    path.resize(path.size() - kDeleted.size());
    if (access(path.c_str(), X_OK) != 0) return std::nullopt;  // removed, not replaced
  }
  return path;
}

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(std::string name, std::vector<std::string> arguments)
      : name_(std::move(name)), arguments_(std::move(arguments)) {}

  std::variant<bool, std::string> is_enabled() override {
    std::error_code ec;
    if (!std::filesystem::exists(entry_path(), ec)) {
      if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return false;
      return os_error("Der Autostart-Eintrag konnte nicht gelesen werden", ec.value());
    }
    std::ifstream in(entry_path());
    if (!in) return std::string("Der Autostart-Eintrag konnte nicht gelesen werden.");
    // An entry switched off by the desktop's own settings counts as disabled.
    std::string line;
    while (std::getline(in, line)) {
      if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
  }

  std::optional<std::string> enable() override {
    std::error_code ec;
    const std::optional<std::string> program = program_path();
    if (!program) return std::string("Der Programmpfad ist unbekannt.");
    const std::string& path = *program;
    if (path.find_first_of("\n\r") != std::string::npos)
      return std::string(
          "Der Programmpfad kann nicht in einen Autostart-Eintrag geschrieben werden.");

    std::string exec = exec_argument(path);
    for (const std::string& a : arguments_) exec += " " + exec_argument(a);
    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=" << name_ << "\n"
          << "Exec=" << exec << "\n"
          << "Terminal=false\n"
          << "NoDisplay=true\n"
          << "X-GNOME-Autostart-enabled=true\n";

    std::filesystem::create_directories(dir(), ec);
    if (ec) return os_error("Der Autostart-Ordner konnte nicht angelegt werden", ec.value());
    const std::filesystem::path temp = dir() / (name_ + ".desktop.tmp");
    const std::string text = entry.str();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return os_error("Der Autostart-Eintrag konnte nicht geschrieben werden", errno);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int write_errno = errno;
    const bool synced = written && ::fsync(fd) == 0;
    const int sync_errno = errno;
    ::close(fd);
    if (!written || !synced) {
      ::unlink(temp.c_str());
      return os_error("Der Autostart-Eintrag konnte nicht geschrieben werden",
                      !written ? (write_errno ? write_errno : EIO) : sync_errno);
    }
    if (std::rename(temp.c_str(), entry_path().c_str()) != 0) {
      int err = errno;
      ::unlink(temp.c_str());
      return os_error("Der Autostart-Eintrag konnte nicht ersetzt werden", err);
    }
    return std::nullopt;
  }

  std::optional<std::string> disable() override {
    if (::unlink(entry_path().c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
      return os_error("Der Autostart-Eintrag konnte nicht entfernt werden", errno);
    return std::nullopt;
  }

 private:
  std::filesystem::path dir() const {
    return std::filesystem::path(g_get_user_config_dir()) / "autostart";
  }
  std::filesystem::path entry_path() const { return dir() / (name_ + ".desktop"); }

  std::string name_;
  std::vector<std::string> arguments_;
};

}  // namespace

std::unique_ptr<Autostart> make_autostart(std::string name, std::vector<std::string> arguments) {
  return std::make_unique<XdgAutostart>(std::move(name), std::move(arguments));
}

}  // namespace kesto::platform
