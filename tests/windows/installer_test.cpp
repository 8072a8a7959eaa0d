// The Windows installer as a user's silent run would meet it: it installs for the current user
// only (the program folder, the callback scheme through kesto.exe itself, the Start-menu entry and
// the uninstaller's registration); it fails, rather than reporting success, while the installed
// program runs; and its uninstaller, started as Windows' settings start it, takes all of that
// away again, with the autostart value and the stored sign-in, while leaving other programs'
// entries alone.
#include <windows.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "config/app_config.h"
#include "platform/credential_vault.h"
#include "platform/windows/win32_util.h"
#include "platform/windows/windows_platform.h"
#include "session/session_store.h"
#include "win_test_support.h"

namespace kesto {
namespace {

namespace fs = std::filesystem;
using platform::win32::widen;

constexpr wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kScheme[] = L"Software\\Classes\\kesto";

using wintest::read_string;

bool key_exists(const std::wstring& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return false;
  RegCloseKey(handle);
  return true;
}

void set_run_value(const wchar_t* name, const std::wstring& command) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRun, name, REG_SZ, command.c_str(),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// The program a shell link starts.
std::wstring link_target(const fs::path& link) {
  std::wstring target;
  IShellLinkW* shell_link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&shell_link))))
    return target;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(shell_link->QueryInterface(IID_PPV_ARGS(&file)))) {
    wchar_t path[MAX_PATH] = {};
    if (SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
        SUCCEEDED(shell_link->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH)))
      target = path;
    file->Release();
  }
  shell_link->Release();
  return target;
}

TEST(Installer, SilentInstallForTheUserAndSilentUninstallLeaveNothingBehind) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const fs::path dir = platform::win32::known_folder(FOLDERID_LocalAppData) /
                       L"Programs" / L"Kesto";
  const fs::path program = dir / L"kesto.exe";
  const fs::path shortcut =
      platform::win32::known_folder(FOLDERID_Programs) / L"Kesto.lnk";
  const std::wstring uninstall_key =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
      widen(config::identity().app_id);
  const std::chrono::minutes patience(3);

  wintest::ChildProcess setup;
  ASSERT_TRUE(setup.start(L"..\\bin\\" KESTO_SETUP_NAME, L"/S"));
  ASSERT_TRUE(wintest::pump_until([&] { return setup.ended(); }, patience));
  ASSERT_EQ(setup.code(), 0u);

  EXPECT_TRUE(fs::is_regular_file(program));
  EXPECT_TRUE(fs::is_regular_file(dir / L"uninstall.exe"));
  // The scheme as kesto.exe registers it, for the installed file.
  EXPECT_EQ(read_string(kScheme, L"URL Protocol"), L"");
  EXPECT_EQ(read_string(std::wstring(kScheme) + L"\\shell\\open\\command", nullptr),
            L"\"" + program.wstring() + L"\" \"%1\"");
  EXPECT_EQ(link_target(shortcut), program.wstring());
  EXPECT_EQ(read_string(uninstall_key, L"DisplayName"), L"Kesto");
  EXPECT_EQ(read_string(uninstall_key, L"DisplayVersion"), widen(config::identity().version));
  EXPECT_EQ(read_string(uninstall_key, L"InstallLocation"), dir.wstring());
  const std::optional<std::wstring> uninstall = read_string(uninstall_key, L"UninstallString");
  ASSERT_EQ(uninstall, L"\"" + (dir / L"uninstall.exe").wstring() + L"\"");

  // Installing again while the installed program runs cannot replace it: a silent run gives up
  // with a failure instead of reporting success. (Without a WebView2 runtime the program waits in
  // its message box, which is all this needs.)
  {
    wintest::ChildProcess running;
    ASSERT_TRUE(running.start(program.c_str(), L""));
    ASSERT_TRUE(wintest::pump_until([&] { return running.window(L"#32770") != nullptr; }));
    wintest::ChildProcess again;
    ASSERT_TRUE(again.start(L"..\\bin\\" KESTO_SETUP_NAME, L"/S"));
    ASSERT_TRUE(wintest::pump_until([&] { return again.ended(); }, patience));
    EXPECT_NE(again.code(), 0u);
    PostMessageW(running.window(L"#32770"), WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(wintest::pump_until([&] { return running.ended(); }));
  }

  // What the running program adds later: its autostart value and a stored sign-in; beside them
  // another program's autostart value.
  set_run_value(L"kesto", L"\"" + program.wstring() + L"\" --background");
  set_run_value(L"kesto-test-other", L"\"C:\\other.exe\"");
  auto vault = platform::make_system_credential_vault();
  const std::string token_target =
      session::session_target(config::identity().app_id, config::endpoints().api_base);
  ASSERT_EQ(vault->write(token_target, "token"), platform::VaultStatus::Ok);
  // The web view's profile (the offline copy) and the preferences, which a silent uninstall
  // removes with the program.
  const fs::path profile = platform::win32::known_folder(FOLDERID_LocalAppData) /
                           widen(config::identity().app_id);
  const fs::path preferences = platform::win32::known_folder(FOLDERID_RoamingAppData) /
                               widen(config::identity().app_id);
  fs::create_directories(profile / L"EBWebView" / L"Default" / L"Local Storage");
  std::ofstream(profile / L"EBWebView" / L"Default" / L"Local Storage" / L"000003.log") << "x";
  fs::create_directories(preferences);
  std::ofstream(preferences / L"desktop-preferences.json") << "{}";

  // The uninstaller copies itself away and ends at once; the copy does the work.
  wintest::ChildProcess uninstaller;
  const std::wstring uninstaller_path = uninstall->substr(1, uninstall->size() - 2);
  ASSERT_TRUE(uninstaller.start(uninstaller_path.c_str(), L"/S"));
  ASSERT_TRUE(wintest::pump_until(
      [&] { return uninstaller.ended() && !key_exists(uninstall_key) && !fs::exists(dir); },
      patience));
  EXPECT_EQ(uninstaller.code(), 0u);
  EXPECT_FALSE(key_exists(kScheme));
  EXPECT_EQ(read_string(kRun, L"kesto"), std::nullopt);
  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_EQ(vault->read(token_target).status, platform::VaultStatus::NotFound);
  EXPECT_EQ(read_string(kRun, L"kesto-test-other"), L"\"C:\\other.exe\"");
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_FALSE(fs::exists(preferences));
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kRun, L"kesto-test-other");
  CoUninitialize();
}

}  // namespace
}  // namespace kesto
