/*
 * File operations for storing preferences on POSIX, each returning nullopt on success or a German
 * message with the system's error text. The text is written and flushed to one file, which a
 * rename then puts in place of another, so rename_file should follow only a write_file that
 * succeeded. The one instance holds no state.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/preferences_files.h"

namespace kesto::platform {

namespace {

std::string os_error(std::string_view what, int err) {
  return std::string(what) + ": " + std::generic_category().message(err);
}

class PosixFiles final : public PreferencesFiles {
 public:
  std::optional<std::string> create_directories(const std::filesystem::path& dir) override {
    // With an error_code the call reports failure instead of throwing. A directory that already
    // exists is no error.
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
    // write may take fewer bytes than asked: if 100 are wanted and 60 go out, the next round
    // starts at offset 60. Empty text skips the loop and leaves an empty file.
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // close may overwrite errno, so the cause is saved first.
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
    // rename replaces an existing target in one step, but only within the same file system.
    if (std::rename(from.c_str(), to.c_str()) != 0)
      return os_error("Die Einstellungsdatei konnte nicht ersetzt werden", errno);
    return std::nullopt;
  }
};

}  // namespace

PreferencesFiles& system_preferences_files() {
  static PosixFiles files;
  return files;
}

}  // namespace kesto::platform
