/*
 * Checks how the preferences file is read and written, using a real folder below the system's
 * temporary directory. The fixture only names that folder; write() creates it, so a test can also
 * look at the state before it exists. Texts are stored as raw bytes, read back through
 * load_preferences and compared as whole Preferences values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop/preferences.h"

namespace kesto::desktop {
namespace {

namespace fs = std::filesystem;

class PreferencesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("kesto-prefs-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const std::string& text) {
    fs::create_directories(dir);
    std::ofstream(dir / kPreferencesFile, std::ios::binary) << text;
  }
  fs::path dir;
};

TEST_F(PreferencesFile, MissingFolderOrFileGivesDefaultsAndCreatesNothing) {
  EXPECT_EQ(load_preferences(dir), Preferences{});
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(PreferencesFile, ReadingRules) {
  struct Case {
    std::string text;
    Preferences expected;
  };
  // One value of the wrong type discards the whole file: {"shortcut":7,"closeToTray":true} also
  // loses closeToTray and gives plain defaults. Unknown keys such as "x" do no harm.
  const Case cases[] = {
      {R"({"shortcut":"Alt+KeyK"})", {false, false, "Alt+KeyK", ""}},
      {R"({"autostart":true,"closeToTray":true,"shortcut":"F9","warning":"alt","x":[1]})",
       {true, true, "F9", ""}},
      {R"({"closeToTray":true})", {false, true, "", ""}},
      {"{not json", {}},
      {"", {}},
      {"[1,2]", {}},
      {R"("text")", {}},
      {R"({"autostart":"yes","shortcut":"F9"})", {}},
      {R"({"shortcut":7,"closeToTray":true})", {}},
      {"\xff\xfe{}", {}},
  };
  for (const Case& c : cases) {
    write(c.text);
    EXPECT_EQ(load_preferences(dir), c.expected) << c.text;
  }
}

TEST_F(PreferencesFile, CompactJsonRoundTrip) {
  Preferences p{true, false, "Control+\"Shift\"+Zürich\\", "ignored on read"};
  EXPECT_EQ(
      preferences_to_json(p),
      R"({"autostart":true,"closeToTray":false,"shortcut":"Control+\"Shift\"+Zürich\\","warning":"ignored on read"})");
  write(preferences_to_json(p));
  Preferences back = load_preferences(dir);
  // The warning is written out but not taken over on reading, so it is cleared before the
  // comparison.
  p.warning.clear();
  EXPECT_EQ(back, p);
}

}  // namespace
}  // namespace kesto::desktop
