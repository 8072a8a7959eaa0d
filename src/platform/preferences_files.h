// The file operations of a preferences save: a folder, a fully written and flushed file, and a
// rename that replaces the old file as a whole. Behind an interface because each system does
// them its own way, and so that tests can make a single step fail.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kesto::platform {

// Each operation returns a German error text on failure.
class PreferencesFiles {
 public:
  virtual ~PreferencesFiles() = default;
  virtual std::optional<std::string> create_directories(const std::filesystem::path& dir) = 0;
  // Creates or truncates the file, readable by its owner only, and writes the whole text to it,
  // flushed to disk.
  virtual std::optional<std::string> write_file(const std::filesystem::path& file,
                                                std::string_view text) = 0;
  // Replaces `to` by `from`.
  virtual std::optional<std::string> rename_file(const std::filesystem::path& from,
                                                 const std::filesystem::path& to) = 0;
};

// The running system's own file operations.
PreferencesFiles& system_preferences_files();

}  // namespace kesto::platform
