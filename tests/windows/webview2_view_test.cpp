// The web view on a computer without the WebView2 runtime (a wine prefix has none): it is not
// created, and the caller gets the German text that says what is missing and where to get it.
#include <gtest/gtest.h>

#include <string>

#include "platform/windows/webview2_runtime.h"
#include "platform/windows/webview2_view.h"

namespace kesto::platform::webview2 {
namespace {

TEST(WebViewWithoutRuntime, IsNotCreatedAndNamesWhatIsMissing) {
  if (find_installed_runtime(runtime_registrations()))
    GTEST_SKIP() << "a WebView2 runtime is installed here";
  WebViewSetup setup;
  setup.scheme = "kesto-app";
  setup.host = "localhost";
  bool called_back = false;
  auto created = WebView2View::create(nullptr, setup, [&](const wchar_t*) { called_back = true; });
  auto* text = std::get_if<const wchar_t*>(&created);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kRuntimeMissingText);
  EXPECT_FALSE(called_back);  // told once, as the result

  const std::wstring message = *text;
  EXPECT_NE(message.find(L"Microsoft Edge WebView2 Runtime"), std::wstring::npos);
  EXPECT_NE(message.find(L"https://developer.microsoft.com/microsoft-edge/webview2/"),
            std::wstring::npos);
}

}  // namespace
}  // namespace kesto::platform::webview2
