// The environment options as the web view reads them: through each interface generation it asks
// for, slot by slot, with the memory it is handed to free and the references it is handed to drop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/webview2_com.h"
#include "platform/windows/webview2_options.h"

namespace kesto::platform::webview2 {
namespace {

std::wstring take(LPWSTR text) {
  std::wstring out = text ? text : L"<null>";
  CoTaskMemFree(text);
  return out;
}

TEST(EnvironmentOptions, AnswerEveryGenerationTheWebViewAsksFor) {
  auto options = environment_options(L"120.0.2210.91", L"kesto-app", L"kesto-app://localhost");
  ASSERT_TRUE(options);

  LPWSTR text = nullptr;
  BOOL flag = TRUE;
  ASSERT_EQ(options->get_TargetCompatibleBrowserVersion(&text), S_OK);
  EXPECT_EQ(take(text), L"120.0.2210.91");
  ASSERT_EQ(options->get_AdditionalBrowserArguments(&text), S_OK);
  EXPECT_EQ(take(text), L"");
  ASSERT_EQ(options->get_Language(&text), S_OK);
  EXPECT_EQ(take(text), L"");
  ASSERT_EQ(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&flag), S_OK);
  EXPECT_FALSE(flag);

  auto second = options.query<ICoreWebView2EnvironmentOptions2>();
  ASSERT_TRUE(second);
  flag = TRUE;
  ASSERT_EQ(second->get_ExclusiveUserDataFolderAccess(&flag), S_OK);
  EXPECT_FALSE(flag);
  auto third = options.query<ICoreWebView2EnvironmentOptions3>();
  ASSERT_TRUE(third);
  flag = FALSE;
  ASSERT_EQ(third->get_IsCustomCrashReportingEnabled(&flag), S_OK);
  EXPECT_TRUE(flag) << "crash dumps hold page memory: they stay on this computer";

  auto fourth = options.query<ICoreWebView2EnvironmentOptions4>();
  ASSERT_TRUE(fourth);
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** registrations = nullptr;
  ASSERT_EQ(fourth->GetCustomSchemeRegistrations(&count, &registrations), S_OK);
  ASSERT_EQ(count, 1u);
  auto scheme = ComRef<ICoreWebView2CustomSchemeRegistration>::adopt(registrations[0]);
  CoTaskMemFree(registrations);

  ASSERT_EQ(scheme->get_SchemeName(&text), S_OK);
  EXPECT_EQ(take(text), L"kesto-app");
  flag = FALSE;
  ASSERT_EQ(scheme->get_TreatAsSecure(&flag), S_OK);
  EXPECT_TRUE(flag);
  flag = FALSE;
  ASSERT_EQ(scheme->get_HasAuthorityComponent(&flag), S_OK);
  EXPECT_TRUE(flag);
  LPWSTR* origins = nullptr;
  ASSERT_EQ(scheme->GetAllowedOrigins(&count, &origins), S_OK);
  std::vector<std::wstring> allowed;
  for (UINT32 i = 0; i < count; ++i) allowed.push_back(take(origins[i]));
  CoTaskMemFree(origins);
  EXPECT_EQ(allowed, std::vector<std::wstring>{L"kesto-app://localhost"});

  // Every generation is the same object; anything else is refused.
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  ASSERT_EQ(options->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(fourth->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
  EXPECT_EQ(a, b);
  a->Release();
  b->Release();
  void* other = &other;
  EXPECT_EQ(options->QueryInterface(ICoreWebView2Controller2::iid, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  // Dropping our references frees the options, which drop their registration with them.
  second.reset();
  third.reset();
  fourth.reset();
  options.reset();
  EXPECT_EQ(scheme.get()->AddRef(), 2u);
  EXPECT_EQ(scheme.get()->Release(), 1u);
}

}  // namespace
}  // namespace kesto::platform::webview2
