// Finding the WebView2 runtime through real registry values and real files: registrations of the
// test's own under HKCU and a private folder stand in for installed runtimes.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/windows/webview2_runtime.h"

namespace kesto::platform::webview2 {
namespace {

namespace fs = std::filesystem;

// Builds fake WebView2 runtimes and checks which one the lookup picks. Each test pairs a registry
// key made by registration() with files made by install(), leaves one of the two out where that is
// the case under test, and hands the resulting list to find_installed_runtime or
// find_environment_entry. The key base and the folder are shared by all helpers of one test and
// removed afterwards, so a test sees only what it set up itself. The tests after the fixture's own
// use the real registrations of the machine and the version comparison alone.
class RuntimeDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and tick count keep the key and folder apart from those of other runs, including
    // ones going on at the same time.
    std::wstring unique =
        std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    base_key_ = L"Software\\KestoTest\\webview2-" + unique;
    folder_ = fs::temp_directory_path() / (L"kesto-webview2-" + unique);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, base_key_.c_str());
    // With an error code, remove_all reports a file it can't delete there instead of throwing out
    // of the teardown.
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // A registration under HKCU with the given values ("" leaves a value out).
  RuntimeRegistration registration(const std::wstring& name, const std::wstring& pv,
                                   const std::wstring& location = L"") {
    std::wstring key = base_key_ + L"\\" + name;
    HKEY opened = nullptr;
    // The key is created even when both values are left out, so a test can tell a key without a
    // version from a key that doesn't exist.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &opened, nullptr),
              ERROR_SUCCESS);
    auto set = [&](const wchar_t* value, const std::wstring& text) {
      if (text.empty()) return;
      // REG_SZ data is counted in bytes and includes the terminating null: "120.0.2210.91" has 13
      // characters, so 14 * 2 = 28 bytes are written.
      RegSetValueExW(opened, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    };
    set(L"pv", pv);
    set(L"location", location);
    RegCloseKey(opened);
    // The default folder is only named here, not created. Unless install() is called for it, the
    // registration points at nothing on disk.
    return {HKEY_CURRENT_USER, key, 0, folder_ / name};
  }

  // The client DLL of a runtime installed in `root` with `version`.
  fs::path install(const fs::path& root, const std::wstring& version) {
    fs::path dll = root / version / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
    fs::create_directories(dll.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // path is returned. Two bytes are enough because the lookup is only asked to find the DLL, not
    // to load it.
    std::ofstream(dll) << "MZ";
    return dll;
  }

  std::wstring base_key_;
  fs::path folder_;
};

TEST_F(RuntimeDiscovery, FindsTheRegisteredVersionsClientDll) {
  auto per_user = registration(L"user", L"120.0.2210.91");
  fs::path dll = install(per_user.default_folder, L"120.0.2210.91");
  install(per_user.default_folder, L"119.0.2151.97");  // an older folder left behind

  std::vector<RuntimeRegistration> registrations{per_user};
  auto found = find_installed_runtime(registrations);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, L"120.0.2210.91");
  EXPECT_EQ(found->client_dll, dll);
}

TEST_F(RuntimeDiscovery, TakesTheNewestRuntimeThatIsReallyThere) {
  auto older = registration(L"machine", L"119.0.2151.97");
  auto newer = registration(L"user", L"121.0.2277.83");
  auto vanished = registration(L"gone", L"130.0.1.1");  // registered, but no files
  auto uninstalled = registration(L"uninstalled", L"0.0.0.0");
  install(older.default_folder, L"119.0.2151.97");
  fs::path dll = install(newer.default_folder, L"121.0.2277.83");
  install(uninstalled.default_folder, L"0.0.0.0");

  // The order matters: the oldest comes first and the right answer last, so taking the first hit
  // would give 119. Choosing the highest version before looking for its files would end at 130,
  // which has none.
  std::vector<RuntimeRegistration> registrations{older, vanished, uninstalled, newer};
  auto found = find_installed_runtime(registrations);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, L"121.0.2277.83");
  EXPECT_EQ(found->client_dll, dll);
}

TEST_F(RuntimeDiscovery, FollowsTheLocationTheRegistrationNames) {
  fs::path elsewhere = folder_ / L"Program Files (x86)" / L"Microsoft" / L"EdgeWebView";
  // The default folder, folder_ / "machine", is never created, so the DLL can be reached only
  // through the location value.
  auto machine = registration(L"machine", L"118.0.2088.76", elsewhere.wstring());
  fs::path dll = install(elsewhere, L"118.0.2088.76");

  std::vector<RuntimeRegistration> registrations{machine};
  auto found = find_installed_runtime(registrations);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->client_dll, dll);
}

TEST_F(RuntimeDiscovery, NothingInstalledMeansTheRuntimeIsMissing) {
  auto no_version = registration(L"empty", L"");
  auto only_files = registration(L"stale", L"0.0.0.0");
  install(only_files.default_folder, L"0.0.0.0");
  // Built by hand because registration() would create the key; this one has neither key nor
  // folder.
  RuntimeRegistration absent{HKEY_CURRENT_USER, base_key_ + L"\\absent", 0, folder_ / L"absent"};

  std::vector<RuntimeRegistration> registrations{no_version, only_files, absent};
  EXPECT_FALSE(find_installed_runtime(registrations));
  EXPECT_FALSE(find_environment_entry(folder_, registrations));
}

TEST_F(RuntimeDiscovery, TheLoaderBesideTheProgramComesFirst) {
  auto user = registration(L"user", L"120.0.2210.91");
  fs::path client = install(user.default_folder, L"120.0.2210.91");
  std::vector<RuntimeRegistration> registrations{user};
  fs::path program = folder_ / L"program";
  fs::create_directories(program);

  // The program folder is still empty, so the entry falls back to the client DLL of the registered
  // runtime.
  auto entry = find_environment_entry(program, registrations);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->loader);
  EXPECT_EQ(entry->dll, client);
  EXPECT_EQ(entry->version, L"120.0.2210.91");

  std::ofstream(program / L"WebView2Loader.dll") << "MZ";
  entry = find_environment_entry(program, registrations);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->loader);
  EXPECT_EQ(entry->dll, program / L"WebView2Loader.dll");
  // Even when the loader is the entry, the version is that of the installed runtime; the loader
  // file here carries none.
  EXPECT_EQ(entry->version, L"120.0.2210.91");
}

// This machine's own registrations (a wine prefix has no WebView2 runtime): the program would
// tell the user that the runtime is missing.
TEST(RuntimeDiscoveryHere, WithoutAnInstalledRuntimeNothingIsFound) {
  auto registrations = runtime_registrations();
  ASSERT_EQ(registrations.size(), 3u);
  if (find_installed_runtime(registrations)) GTEST_SKIP() << "a WebView2 runtime is installed here";
  fs::path empty = fs::temp_directory_path() / L"kesto-webview2-no-loader";
  fs::create_directories(empty);
  EXPECT_FALSE(find_environment_entry(empty, registrations));
  fs::remove_all(empty);
}

TEST(RuntimeVersions, CompareByTheirNumbers) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    int order;
  };
  const Case cases[] = {
      {L"120.0.2210.91", L"120.0.2210.91", 0},  {L"120.0.2210.91", L"99.0.1150.30", 1},
      {L"120.0.2210.100", L"120.0.2210.91", 1}, {L"101.0.1210.39", L"101.0.1210", 1},
      {L"101.0.1210.0", L"101.0.1210", 0},      {L"0.0.0.0", L"", 0},
      {L"86.0.616.0", L"101.0.1210.39", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order)
        << fs::path(c.a).string() << " vs " << fs::path(c.b).string();
    // Swapping the arguments must give the exact negative, which also covers -1 for the pairs
    // listed with 1.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.order);
  }
}

}  // namespace
}  // namespace kesto::platform::webview2
