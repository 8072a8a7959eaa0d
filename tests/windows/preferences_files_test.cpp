// The preferences file operations on Windows: a flushed temporary file moved over the old one,
// and a failing step that leaves the old file as it was.
#include <windows.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "desktop/preferences.h"
#include "platform/preferences_files.h"
#include "platform/windows/win32_util.h"
#include "win_test_support.h"

namespace kesto {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PreferencesFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / wintest::unique_name("kesto-prefs") / L"app.kesto.ü";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_.parent_path(), ec);
  }
  fs::path dir_;
  platform::PreferencesFiles& files_ = platform::system_preferences_files();
};

TEST_F(PreferencesFilesTest, WritesAndReplacesUnderANonAsciiFolder) {
  ASSERT_EQ(files_.create_directories(dir_), std::nullopt);
  const fs::path target = dir_ / "desktop-preferences.json", temp = dir_ / "desktop-preferences.tmp";
  ASSERT_EQ(files_.write_file(temp, "{\"a\":1}"), std::nullopt);
  ASSERT_EQ(files_.rename_file(temp, target), std::nullopt);
  ASSERT_EQ(files_.write_file(temp, "{\"b\":2}"), std::nullopt);
  ASSERT_EQ(files_.rename_file(temp, target), std::nullopt);  // replaces the existing file
  EXPECT_EQ(read(target), "{\"b\":2}");
  EXPECT_FALSE(fs::exists(temp));
  // The save as a whole reads back through the loader.
  EXPECT_EQ(desktop::load_preferences(dir_), desktop::Preferences{});
}

TEST_F(PreferencesFilesTest, FailuresSayWhyAndKeepTheOldFile) {
  ASSERT_EQ(files_.create_directories(dir_), std::nullopt);
  const fs::path target = dir_ / "desktop-preferences.json", temp = dir_ / "desktop-preferences.tmp";
  ASSERT_EQ(files_.write_file(target, "old"), std::nullopt);

  // The folder path runs through a file: the system's own text for what it answered when that
  // file was to become a folder.
  std::optional<std::string> error = files_.create_directories(target / "sub");
  ASSERT_TRUE(error);
  ASSERT_FALSE(CreateDirectoryW(target.c_str(), nullptr));
  EXPECT_EQ(*error, "Der Einstellungsordner konnte nicht angelegt werden: " +
                        platform::win32::error_text(GetLastError()));

  // The old file is held open without sharing by another program: the move is refused.
  ASSERT_EQ(files_.write_file(temp, "new"), std::nullopt);
  HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  error = files_.rename_file(temp, target);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("Die Einstellungsdatei konnte nicht ersetzt werden: ", 0), 0u) << *error;
  // And the temporary file cannot be written while it is held the same way.
  HANDLE held_temp = CreateFileW(temp.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held_temp, INVALID_HANDLE_VALUE);
  error = files_.write_file(temp, "newer");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("Die Einstellungsdatei konnte nicht geschrieben werden: ", 0), 0u)
      << *error;
  CloseHandle(held_temp);
  CloseHandle(held);
  EXPECT_EQ(read(target), "old");
}

}  // namespace
}  // namespace kesto
