// The real host in two real processes (the test host: the product's start-up with an event
// recorder in place of the web view): "--background" keeps running with its tray icon and the
// stored shortcut's hot key, the hot key shows the window, and a later start with a callback
// link hands it over and ends with 0 while the first keeps running. Suspend and the session's lock
// reach the page as kesto:hidden whether the window is hidden or shown.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wtsapi32.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "config/app_config.h"
#include "platform/windows/windows_platform.h"
#include "platform/windows/win32_util.h"
#include "win_test_support.h"

namespace kesto {
namespace {

// The user's preferences file for the duration of a test; what was there before comes back.
class StoredPreferences {
 public:
  explicit StoredPreferences(const std::string& json) {
    std::filesystem::path dir =
        std::filesystem::path(platform::win32::widen(
            platform::win32::known_folder(FOLDERID_RoamingAppData))) /
        platform::win32::widen(config::identity().app_id);
    std::filesystem::create_directories(dir);
    file_ = dir / L"desktop-preferences.json";
    if (std::ifstream in(file_, std::ios::binary); in) {
      std::ostringstream text;
      text << in.rdbuf();
      before_ = text.str();
    }
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << json;
  }
  ~StoredPreferences() {
    std::error_code ec;
    if (before_)
      std::ofstream(file_, std::ios::binary | std::ios::trunc) << *before_;
    else
      std::filesystem::remove(file_, ec);
  }

 private:
  std::filesystem::path file_;
  std::optional<std::string> before_;
};

// Whether another program holds this hot key: registering it ourselves is refused.
bool hot_key_taken(UINT modifiers, UINT vk) {
  if (RegisterHotKey(nullptr, 0x7000, modifiers | MOD_NOREPEAT, vk)) {
    UnregisterHotKey(nullptr, 0x7000);
    return false;
  }
  return GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED;
}

// Whether the notification area holds the icon of this window (the tray's icon id is 1): only an
// icon that is there can be modified.
bool tray_icon_present(HWND owner) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = owner;
  data.uID = 1;
  return owner && Shell_NotifyIconW(NIM_MODIFY, &data);
}

TEST(BackgroundStart, KeepsRunningWithTrayAndHotKeyAndTakesOverLaterStarts) {
  StoredPreferences prefs(R"({"closeToTray":false,"shortcut":"Control+Shift+KeyK"})");
  wintest::ChildProcess first;
  ASSERT_TRUE(first.start(L"kesto_test_host.exe", L"--background", true));

  HWND tray = nullptr;
  ASSERT_TRUE(wintest::pump_until([&] {
    tray = first.window(L"KestoMessageWindow", L"kesto tray");
    return tray_icon_present(tray);
  })) << "no tray icon";
  EXPECT_FALSE(tray_icon_present(GetDesktopWindow()));  // an icon nobody added is not there
  // The setup routine registers the hot key before it adds the tray icon. (Probing earlier could
  // take the key away from the host for a moment.)
  EXPECT_TRUE(hot_key_taken(MOD_CONTROL | MOD_SHIFT, 'K'))
      << "the stored shortcut's hot key is not registered";
  HWND window = first.window(L"KestoMainWindow");
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_FALSE(first.ended());

  // The computer suspends while the window is hidden: the page hears kesto:hidden all the same.
  const std::string hidden = "EVENT kesto:hidden null";
  auto hidden_events = [&] {
    const std::string text = first.output();
    std::size_t n = 0;
    for (auto at = text.find(hidden); at != std::string::npos; at = text.find(hidden, at + 1)) ++n;
    return n;
  };
  HWND lock_watch = nullptr;
  ASSERT_TRUE(wintest::pump_until([&] {
    return (lock_watch = first.window(L"KestoMessageWindow",
                                      platform::win32::kSessionLockWindowTitle)) != nullptr;
  }));
  ASSERT_TRUE(PostMessageW(lock_watch, WM_POWERBROADCAST, PBT_APMSUSPEND, 0));
  ASSERT_TRUE(wintest::pump_until([&] { return hidden_events() == 1; })) << first.output();

  // The hot key, pressed on the keyboard, brings the window.
  ASSERT_TRUE(wintest::send_keys({{VK_CONTROL, true}, {VK_SHIFT, true}, {'K', true}, {'K', false},
                                  {VK_SHIFT, false}, {VK_CONTROL, false}}));
  ASSERT_TRUE(wintest::pump_until([&] { return IsWindowVisible(window) != FALSE; }));

  // The session locks while the window shows: kesto:hidden again.
  ASSERT_TRUE(PostMessageW(lock_watch, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0));
  ASSERT_TRUE(wintest::pump_until([&] { return hidden_events() == 2; })) << first.output();

  // A later start with a callback link hands it over and ends with 0; the first receives it.
  wintest::ChildProcess second;
  ASSERT_TRUE(second.start(L"kesto_test_host.exe", L"\"kesto://auth/callback?code=4711&state=x\""));
  ASSERT_TRUE(wintest::pump_until([&] { return second.ended(); }));
  EXPECT_EQ(second.code(), 0u);
  const std::string delivered =
      R"(EVENT kesto-deep-link://open-url ["kesto://auth/callback?code=4711&state=x"])";
  ASSERT_TRUE(wintest::pump_until(
      [&] { return first.output().find(delivered) != std::string::npos; }))
      << first.output();
  EXPECT_FALSE(first.ended());

  // Closing the window (close-to-tray is off) ends the first with 0.
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wintest::pump_until([&] { return first.ended(); }));
  EXPECT_EQ(first.code(), 0u);
}

}  // namespace
}  // namespace kesto
