// The user's registry entries: the autostart value in the Run key and the callback scheme's
// registration under Classes, read back with the plain registry functions.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/windows/program_path.h"
#include "platform/windows/scheme_registration.h"
#include "win_test_support.h"

namespace kesto {
namespace {

using wintest::read_string;

constexpr wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApproved[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

TEST(RunKeyAutostart, QueryEnableDisable) {
  const std::string name = wintest::unique_name("kesto-test");
  const std::wstring wname(name.begin(), name.end());
  auto autostart = platform::make_autostart(name, {"--background"});

  EXPECT_EQ(std::get<bool>(autostart->is_enabled()), false);
  EXPECT_EQ(autostart->disable(), std::nullopt);  // nothing to remove is fine

  ASSERT_EQ(autostart->enable(), std::nullopt);
  EXPECT_EQ(std::get<bool>(autostart->is_enabled()), true);
  const std::wstring program = *platform::win32::program_path();
  EXPECT_EQ(read_string(kRun, wname.c_str()), L"\"" + program + L"\" --background");
  ASSERT_EQ(autostart->enable(), std::nullopt);  // again: still one value
  EXPECT_EQ(read_string(kRun, wname.c_str()), L"\"" + program + L"\" --background");

  ASSERT_EQ(autostart->disable(), std::nullopt);
  EXPECT_EQ(std::get<bool>(autostart->is_enabled()), false);
  EXPECT_EQ(read_string(kRun, wname.c_str()), std::nullopt);
}

// The mark the Task Manager writes beside a Run value it turned on (first byte 2) or off (3).
void set_approved_mark(const std::wstring& name, BYTE state) {
  const BYTE mark[12] = {state, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01};
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kApproved, name.c_str(), REG_BINARY, mark,
                            sizeof(mark)),
            ERROR_SUCCESS);
}

bool approved_mark_exists(const std::wstring& name) {
  return RegGetValueW(HKEY_CURRENT_USER, kApproved, name.c_str(), RRF_RT_ANY, nullptr, nullptr,
                      nullptr) == ERROR_SUCCESS;
}

TEST(RunKeyAutostart, TurnedOffInTheTaskManagerIsOffAndEnablingTurnsItOn) {
  const std::string name = wintest::unique_name("kesto-test");
  const std::wstring wname(name.begin(), name.end());
  auto autostart = platform::make_autostart(name, {"--background"});
  ASSERT_EQ(autostart->enable(), std::nullopt);

  set_approved_mark(wname, 2);  // on
  EXPECT_EQ(std::get<bool>(autostart->is_enabled()), true);
  set_approved_mark(wname, 3);  // turned off: the Run value stays
  EXPECT_EQ(std::get<bool>(autostart->is_enabled()), false);
  ASSERT_TRUE(read_string(kRun, wname.c_str()));

  // Enabling in Kesto takes effect: the mark goes, the value stays.
  ASSERT_EQ(autostart->enable(), std::nullopt);
  EXPECT_EQ(std::get<bool>(autostart->is_enabled()), true);
  EXPECT_FALSE(approved_mark_exists(wname));

  // Disabling leaves no mark behind either.
  set_approved_mark(wname, 3);
  ASSERT_EQ(autostart->disable(), std::nullopt);
  EXPECT_EQ(std::get<bool>(autostart->is_enabled()), false);
  EXPECT_FALSE(approved_mark_exists(wname));
  EXPECT_EQ(read_string(kRun, wname.c_str()), std::nullopt);
}

TEST(SchemeRegistration, RegistersOpenCommandWithQuotedPathAndUrl) {
  const std::string scheme = "kesto-test" + std::to_string(GetCurrentProcessId());
  const std::wstring key = L"Software\\Classes\\" + std::wstring(scheme.begin(), scheme.end());
  const std::wstring program = L"C:\\Program Files\\Kesto\\kesto.exe";

  ASSERT_EQ(platform::win32::register_url_scheme(scheme, program), std::nullopt);
  EXPECT_EQ(read_string(key, L"URL Protocol"), L"");
  EXPECT_EQ(read_string(key + L"\\shell\\open\\command", nullptr),
            L"\"C:\\Program Files\\Kesto\\kesto.exe\" \"%1\"");

  ASSERT_EQ(platform::win32::unregister_url_scheme(scheme), std::nullopt);
  EXPECT_EQ(read_string(key, L"URL Protocol"), std::nullopt);
  EXPECT_EQ(platform::win32::unregister_url_scheme(scheme), std::nullopt);

  // A scheme text that would reach into another key of the user's classes is refused.
  for (const char* bad : {"", "kesto\\..\\exefile", "1kesto", "kes to"})
    EXPECT_NE(platform::win32::register_url_scheme(bad, program), std::nullopt) << bad;
}

}  // namespace
}  // namespace kesto
