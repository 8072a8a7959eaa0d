// The notification-area icon: added to the taskbar of wine's desktop, a left-button release
// shows, the right button's context menu chooses an item through real key presses, and the icon
// comes back after "TaskbarCreated".
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/tray.h"
#include "platform/windows/windows_platform.h"
#include "win_test_support.h"

namespace kesto {
namespace {

constexpr UINT kTrayMessage = WM_APP + 0x40;  // the tray's callback message

HWND tray_window() {
  return FindWindowW(L"KestoMessageWindow", L"kesto tray");
}

TEST(NotifyIconTray, ClickMenuAndTaskbarRestart) {
  int activations = 0;
  std::vector<std::string> chosen;
  platform::TrayConfig config;
  config.images.assign(platform::app_icon_images().begin(), platform::app_icon_images().end());
  config.tooltip = "kesto";
  config.items = {{"open", "Öffnen"}, {"quit", "kesto beenden"}};
  config.on_activate = [&] { ++activations; };
  config.on_menu_item = [&](const std::string& id) { chosen.push_back(id); };
  auto created = platform::create_tray(config);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::Tray>>(created))
      << std::get<std::string>(created);
  auto& tray = *std::get<std::unique_ptr<platform::Tray>>(created);
  EXPECT_TRUE(tray.shown());
  HWND window = tray_window();
  ASSERT_NE(window, nullptr);

  // What the taskbar sends for version 4 icons: the event in the low word, the icon's id in the
  // high word, the anchor point in wParam. Only the left button's release shows.
  for (UINT event : {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MOUSEMOVE, WM_LBUTTONUP})
    PostMessageW(window, kTrayMessage, MAKEWPARAM(100, 100), MAKELPARAM(event, 1));
  ASSERT_TRUE(wintest::pump_until([&] { return activations == 1; }));
  // Chosen with the keyboard (Windows+B, arrows, Enter): the same as a click.
  PostMessageW(window, kTrayMessage, MAKEWPARAM(100, 100), MAKELPARAM(NIN_KEYSELECT, 1));
  ASSERT_TRUE(wintest::pump_until([&] { return activations == 2; }));

  // The context menu; a helper presses Down twice and Enter once the menu is open.
  std::atomic<bool> pressed{false};
  std::thread presser([&] {
    for (int i = 0; i < 1500 && !FindWindowW(L"#32768", nullptr); ++i) Sleep(20);
    wintest::send_keys({{VK_DOWN, true}, {VK_DOWN, false}, {VK_DOWN, true}, {VK_DOWN, false},
                        {VK_RETURN, true}, {VK_RETURN, false}});
    pressed = true;
  });
  PostMessageW(window, kTrayMessage, MAKEWPARAM(100, 100), MAKELPARAM(WM_CONTEXTMENU, 1));
  const bool menu_done = wintest::pump_until([&] { return !chosen.empty(); });
  presser.join();
  ASSERT_TRUE(menu_done);
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
  EXPECT_EQ(activations, 2);

  // The screen's scale changes to 200 %: the icon is made anew at the size for that scale.
  const int before = platform::win32::tray_icon_size(tray);
  EXPECT_EQ(before, GetSystemMetricsForDpi(SM_CXSMICON, GetDpiForWindow(window)));
  RECT unchanged{0, 0, 0, 0};
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&unchanged));
  EXPECT_EQ(platform::win32::tray_icon_size(tray), GetSystemMetricsForDpi(SM_CXSMICON, 192));
  EXPECT_GT(platform::win32::tray_icon_size(tray), before);

  // Explorer restarted: the icon is added again.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = 1;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(tray.shown());
  // Deleting it again succeeds only because it was there.
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
}

}  // namespace
}  // namespace kesto
