// A copied value on the clipboard: the text, and the formats that keep it out of the clipboard
// history, the cloud clipboard and clipboard monitors.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/windows/windows_platform.h"

namespace kesto {
namespace {

std::optional<DWORD> dword_format(const wchar_t* name) {
  const UINT format = RegisterClipboardFormatW(name);
  HANDLE data = GetClipboardData(format);
  if (!data) return std::nullopt;
  const auto* value = static_cast<const DWORD*>(GlobalLock(data));
  std::optional<DWORD> result;
  if (value && GlobalSize(data) >= sizeof(DWORD)) result = *value;
  GlobalUnlock(data);
  return result;
}

TEST(Win32Clipboard, TextWithPrivacyFormats) {
  auto clipboard = platform::win32::create_clipboard();
  ASSERT_TRUE(clipboard->write_text("geheim: äöü €"));

  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE text = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(GlobalLock(text))), L"geheim: äöü €");
  GlobalUnlock(text);
  EXPECT_EQ(dword_format(L"CanIncludeInClipboardHistory"), 0u);
  EXPECT_EQ(dword_format(L"CanUploadToCloudClipboard"), 0u);
  EXPECT_TRUE(IsClipboardFormatAvailable(
      RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing")));
  CloseClipboard();

  // A second copy replaces everything of the first.
  ASSERT_TRUE(clipboard->write_text("zwei"));
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)))),
            L"zwei");
  GlobalUnlock(GetClipboardData(CF_UNICODETEXT));
  CloseClipboard();
}

}  // namespace
}  // namespace kesto
