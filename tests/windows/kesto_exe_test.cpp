// The product executable itself, started as a shell or the desktop would start it: its answers
// on a redirected standard output, and its end without a WebView2 runtime (a wine prefix has
// none).
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/windows/webview2_runtime.h"
#include "platform/windows/win32_util.h"
#include "win_test_support.h"

namespace kesto {
namespace {

TEST(KestoExe, AnswersVersionAndHelpOnRedirectedStandardOutput) {
  struct Case {
    const wchar_t* args;
    std::string expected_start;
    std::string contains;
  };
  for (const Case& c : {Case{L"--version", "kesto ", "\n"},
                        Case{L"--help", "Aufruf: kesto [--background | kesto://…]\n",
                             "  --background   ohne Fenster starten"},
                        // The installer's steps are listed too.
                        Case{L"--help", "Aufruf: kesto", "  --register     kesto:// für"},
                        Case{L"--help", "Aufruf: kesto", "  --unregister   kesto://, Autostart"}}) {
    SCOPED_TRACE(platform::win32::narrow(c.args));
    wintest::ChildProcess kesto;
    ASSERT_TRUE(kesto.start(L"kesto.exe", c.args, true));
    // A message box or a window would keep it running: the answer comes without either.
    ASSERT_TRUE(wintest::pump_until([&] { return kesto.ended(); }));
    EXPECT_EQ(kesto.code(), 0u);
    const std::string text = kesto.output();
    EXPECT_EQ(text.rfind(c.expected_start, 0), 0u) << text;
    EXPECT_NE(text.find(c.contains), std::string::npos) << text;
  }
}

TEST(KestoExe, WithoutWebViewRuntimeTellsTheUserAndEndsBeforeWindowOrTray) {
  if (platform::webview2::find_installed_runtime(platform::webview2::runtime_registrations()))
    GTEST_SKIP() << "a WebView2 runtime is installed here";
  wintest::ChildProcess kesto;
  ASSERT_TRUE(kesto.start(L"kesto.exe", L""));
  HWND box = nullptr;
  // The box exists before it has its texts; it shows once it has them.
  ASSERT_TRUE(wintest::pump_until([&] {
    box = kesto.window(L"#32770");
    return box && IsWindowVisible(box);
  }));
  wchar_t title[32] = {};
  GetWindowTextW(box, title, 32);
  EXPECT_STREQ(title, L"Kesto");
  // The message is the text of one of the box's static controls.
  std::wstring texts;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM param) -> BOOL {
        wchar_t text[512] = {};
        GetWindowTextW(child, text, 512);
        *reinterpret_cast<std::wstring*>(param) += text;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  EXPECT_NE(texts.find(L"Microsoft Edge WebView2 Runtime"), std::wstring::npos);

  // Neither the main window nor a top-level message window (the tray icon's, the lock watch's) is
  // made, while the box shows or after it is closed.
  auto window_or_tray = [&] {
    return kesto.window(L"KestoMainWindow") || kesto.window(L"KestoMessageWindow");
  };
  EXPECT_FALSE(window_or_tray());
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  bool window_seen = false;
  ASSERT_TRUE(wintest::pump_until([&] {
    window_seen = window_seen || window_or_tray();
    return kesto.ended();
  }));
  EXPECT_FALSE(window_seen);
  EXPECT_EQ(kesto.code(), 1u);
}

}  // namespace
}  // namespace kesto
