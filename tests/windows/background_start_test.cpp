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
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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
    std::filesystem::path dir = platform::win32::known_folder(FOLDERID_RoamingAppData) /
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

  // Per-monitor aware from the first window on (the hand-off window for later starts is made
  // before the main window), and the 1200 × 800 window fits the tests' 1024 × 768 desktop.
  std::vector<HWND> made = first.message_windows(L"KestoMessageWindow");
  ASSERT_GE(made.size(), 2u);
  made.push_back(window);
  for (HWND each : made)
    EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(each)),
              DPI_AWARENESS_PER_MONITOR_AWARE);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor));
  RECT placed{};
  ASSERT_TRUE(GetWindowRect(window, &placed));
  EXPECT_GE(placed.left, monitor.rcWork.left);
  EXPECT_GE(placed.top, monitor.rcWork.top);
  EXPECT_LE(placed.right, monitor.rcWork.right);
  EXPECT_LE(placed.bottom, monitor.rcWork.bottom);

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

// A chord seen by the low-level hook, pressed while another program's window is in front: the
// window comes to the front (the keys went to the other program, which alone had the right to the
// foreground), so that the next press of the chord hides it again.
TEST(BackgroundStart, ChordTogglesTheWindowWhileAnotherProgramIsInFront) {
  StoredPreferences prefs(R"({"closeToTray":false,"shortcut":"Control+KeyF+KeyV"})");
  wintest::ChildProcess host;
  ASSERT_TRUE(host.start(L"kesto_test_host.exe", L"--background", true));
  ASSERT_TRUE(wintest::pump_until([&] {
    return tray_icon_present(host.window(L"KestoMessageWindow", L"kesto tray"));
  })) << host.output();
  HWND window = host.window(L"KestoMainWindow");
  ASSERT_NE(window, nullptr);

  // The other program's window: this test's own, in front.
  HWND other = CreateWindowExW(0, L"STATIC", L"anderes Programm", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                               10, 10, 300, 200, nullptr, nullptr, GetModuleHandleW(nullptr),
                               nullptr);
  ASSERT_NE(other, nullptr);
  SetForegroundWindow(other);
  ASSERT_TRUE(wintest::pump_until([&] { return GetForegroundWindow() == other; }));

  auto press_chord = [] {
    return wintest::send_keys({{VK_CONTROL, true}, {'F', true}, {'V', true}, {'V', false},
                               {'F', false}, {VK_CONTROL, false}});
  };
  ASSERT_TRUE(press_chord());
  ASSERT_TRUE(wintest::pump_until(
      [&] { return IsWindowVisible(window) && GetForegroundWindow() == window; }))
      << "shown: " << IsWindowVisible(window);
  ASSERT_TRUE(press_chord());
  ASSERT_TRUE(wintest::pump_until([&] { return !IsWindowVisible(window); }));

  DestroyWindow(other);
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wintest::pump_until([&] { return host.ended(); }));
}

// The user's application data folders, for this process and the programs it starts, lie in a
// profile folder whose name is not ASCII (as the system's folder redirection would place them);
// the old places come back at the end.
class ProfileFolder {
 public:
  explicit ProfileFolder(const std::wstring& name)
      : folder_(std::filesystem::temp_directory_path() /
                platform::win32::widen(wintest::unique_name("kesto-profile")) / name) {
    for (const auto& [value, sub] : {std::pair{L"AppData", L"AppData\\Roaming"},
                                     std::pair{L"Local AppData", L"AppData\\Local"}}) {
      std::filesystem::create_directories(folder_ / sub);
      wchar_t old[MAX_PATH * 2] = {};
      DWORD size = sizeof(old);
      if (RegGetValueW(HKEY_CURRENT_USER, kShellFolders, value, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                       nullptr, old, &size) == ERROR_SUCCESS)
        saved_.emplace_back(value, old);
      const std::wstring now = (folder_ / sub).wstring();
      RegSetKeyValueW(HKEY_CURRENT_USER, kShellFolders, value, REG_EXPAND_SZ, now.c_str(),
                      static_cast<DWORD>((now.size() + 1) * sizeof(wchar_t)));
    }
  }
  ~ProfileFolder() {
    for (const auto& [value, old] : saved_)
      RegSetKeyValueW(HKEY_CURRENT_USER, kShellFolders, value.c_str(), REG_EXPAND_SZ, old.c_str(),
                      static_cast<DWORD>((old.size() + 1) * sizeof(wchar_t)));
    std::error_code ec;
    std::filesystem::remove_all(folder_.parent_path(), ec);
  }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  static constexpr wchar_t kShellFolders[] =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  std::filesystem::path folder_;
  std::vector<std::pair<std::wstring, std::wstring>> saved_;
};

TEST(BackgroundStart, ReadsItsPreferencesFromAProfileFolderThatIsNotAscii) {
  ProfileFolder profile(L"J\u00fcrgen Wei\u00df");
  // The system names the redirected folder (the route the program takes to it).
  const std::filesystem::path roaming = platform::win32::known_folder(FOLDERID_RoamingAppData);
  ASSERT_NE(roaming.wstring().find(profile.folder().wstring()), std::wstring::npos)
      << platform::win32::narrow(roaming.wstring());
  StoredPreferences prefs(R"({"closeToTray":false,"shortcut":"Control+Shift+KeyJ"})");

  wintest::ChildProcess host;
  ASSERT_TRUE(host.start(L"kesto_test_host.exe", L"--background", true));
  // The setup routine is through once the tray icon is there; the stored shortcut's hot key is
  // registered then only when the file was found where it is.
  ASSERT_TRUE(wintest::pump_until([&] {
    return tray_icon_present(host.window(L"KestoMessageWindow", L"kesto tray"));
  })) << host.output();
  EXPECT_TRUE(hot_key_taken(MOD_CONTROL | MOD_SHIFT, 'J')) << host.output();
  PostMessageW(host.window(L"KestoMainWindow"), WM_CLOSE, 0, 0);
  ASSERT_TRUE(wintest::pump_until([&] { return host.ended(); }));
}

}  // namespace
}  // namespace kesto
