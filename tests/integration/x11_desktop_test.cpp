// The desktop integration on the real Linux layer (Xvfb): the stored hot key and a chord toggle
// the window, a capture suspends them and its watchdog restores them, and the autostart entry is
// a real XDG file. The window is a stand-in; the real host's window is tested end to end.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../unit/counting_window.h"
#include "desktop/desktop.h"
#include "host/desktop_facilities.h"
#include "x11_test_keyboard.h"

namespace kesto::desktop {
namespace {

namespace fs = std::filesystem;
using testing::iterate_until;
using testing::TestKeyboard;
namespace kc = testing::kc;

void post_to_main(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class DesktopOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(g_get_user_config_dir()) / "kesto-test" /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::remove(autostart_file());
  }
  void TearDown() override {
    fs::remove_all(dir);
    fs::remove(autostart_file());
  }
  static fs::path autostart_file() {
    return fs::path(g_get_user_config_dir()) / "autostart" / "kesto.desktop";
  }

  void start_with(const std::string& file) {
    fs::create_directories(dir);
    std::ofstream(dir / kPreferencesFile) << file;
    HostHooks hooks;
    hooks.post_to_main = post_to_main;
    hooks.window = testing::counting_window(visible, shows, hides);
    desktop = Desktop::create(hooks, dir);
    ASSERT_EQ(host::attach_desktop_facilities(*desktop), std::nullopt);
  }
  int toggles() const { return shows + hides; }

  std::shared_ptr<Desktop> desktop;
  fs::path dir;
  bool visible = false;
  int shows = 0, hides = 0;
};

TEST_F(DesktopOnX11, StoredHotKeyTogglesAndCaptureSuspendsIt) {
  TestKeyboard keys(std::chrono::milliseconds(5));
  ASSERT_TRUE(keys.ok());
  start_with(R"({"shortcut":"Control+Shift+KeyK"})");
  // A short watchdog for this test only; the program always uses 60 seconds.
  desktop->platform().capture_window = std::chrono::milliseconds(400);
  desktop->start();
  ASSERT_EQ(desktop->state()->preferences.warning, "");

  auto hotkey = [&] {
    keys.down(kc::ControlL), keys.down(kc::ShiftL), keys.tap(kc::K);
    keys.up(kc::ShiftL), keys.up(kc::ControlL);
  };
  hotkey();
  ASSERT_TRUE(iterate_until([&] { return shows == 1; }));
  hotkey();
  ASSERT_TRUE(iterate_until([&] { return hides == 1; }));

  // During a capture the keys reach the page: the grab is gone.
  ASSERT_TRUE(std::holds_alternative<bridge::Json>(desktop->set_shortcut_capture(true)));
  auto& hotkeys = *desktop->platform().hotkeys;
  const auto hk = *hotkeys.parse("Control+Shift+KeyK");
  EXPECT_FALSE(hotkeys.is_registered(hk));
  hotkey();
  // Never ended: the watchdog brings the hot key back.
  ASSERT_TRUE(iterate_until([&] { return hotkeys.is_registered(hk); }));
  EXPECT_FALSE(desktop->state()->capture_running());
  hotkey();
  ASSERT_TRUE(iterate_until([&] { return shows == 2; }));
  EXPECT_EQ(toggles(), 3) << "a press during the capture toggled the window";
}

TEST_F(DesktopOnX11, SavedChordTogglesOncePerHoldAndAutostartIsAnXdgEntry) {
  TestKeyboard keys(std::chrono::milliseconds(15));
  ASSERT_TRUE(keys.ok());
  start_with("{}");
  desktop->start();
  auto saved = desktop->save_desktop_preferences(bridge::Json{
      {"autostart", true}, {"closeToTray", true}, {"shortcut", " Control+KeyF+KeyV "}});
  ASSERT_TRUE(std::holds_alternative<bridge::Json>(saved))
      << std::get<bridge::CommandError>(saved).message;

  keys.down(kc::ControlR), keys.down(kc::F), keys.down(kc::V), keys.down(kc::V);
  ASSERT_TRUE(iterate_until([&] { return shows == 1; }));
  keys.up(kc::V), keys.down(kc::V);
  ASSERT_TRUE(iterate_until([&] { return hides == 1; }));
  keys.up(kc::V), keys.up(kc::F), keys.up(kc::ControlR);
  EXPECT_EQ(toggles(), 2);

  // The autostart entry runs this program with the one argument --background.
  std::ifstream in(autostart_file());
  ASSERT_TRUE(in) << autostart_file();
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\" \"--background\"\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("Exec=\"/"), std::string::npos) << text.str();
  EXPECT_EQ(std::get<bridge::Json>(desktop->desktop_preferences())["autostart"], true);
  fs::remove(autostart_file());
  EXPECT_EQ(std::get<bridge::Json>(desktop->desktop_preferences())["autostart"], false);
  std::ifstream prefs(dir / kPreferencesFile);
  std::stringstream stored;
  stored << prefs.rdbuf();
  EXPECT_EQ(stored.str(),
            R"({"autostart":true,"closeToTray":true,"shortcut":"Control+KeyF+KeyV","warning":""})");
}

}  // namespace
}  // namespace kesto::desktop
