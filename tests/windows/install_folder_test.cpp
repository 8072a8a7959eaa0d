// The installation folder made the user's own: created when missing, its rights no longer
// inherited from the folder above (C:\ lets every signed-in user add and change files), and a
// folder that belongs to another user refused.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/install_folder.h"
#include "platform/windows/win32_util.h"
#include "win_test_support.h"

namespace kesto {
namespace {

namespace fs = std::filesystem;

// The folder's access entries as "SID:mask", and whether they are shielded from the parent.
struct Rights {
  bool is_protected = false;
  std::vector<std::wstring> entries;
};

Rights rights_of(const fs::path& path) {
  Rights rights;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return rights;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  rights.is_protected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    LPWSTR sid = nullptr;
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
        !ConvertSidToStringSidW(reinterpret_cast<PSID>(&allowed->SidStart), &sid)) {
      rights.entries.push_back(L"other");
      continue;
    }
    rights.entries.push_back(std::wstring(sid));
    LocalFree(sid);
  }
  LocalFree(descriptor);
  return rights;
}

std::wstring own_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  LPWSTR text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// Wine answers for a file's rights from its Unix permissions and keeps none it is given: where
// the rights set on a folder do not read back, they cannot be tried.
bool system_keeps_file_rights(const fs::path& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)", SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  const fs::path probe = folder / L"probe";
  fs::create_directories(probe);
  SetNamedSecurityInfoW(const_cast<wchar_t*>(probe.c_str()), SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, dacl, nullptr);
  LocalFree(descriptor);
  const Rights rights = rights_of(probe);
  return rights.is_protected && rights.entries == std::vector<std::wstring>{L"S-1-5-18"};
}

class InstallFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / platform::win32::widen(wintest::unique_name("kesto-inst"));
    fs::create_directories(root_);
    // The parent lets everybody change what is inside, as C:\ does for new folders.
    PSECURITY_DESCRIPTOR open = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(open, &present, &dacl, &defaulted);
    ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(root_.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
              ERROR_SUCCESS);
    LocalFree(open);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST_F(InstallFolderTest, MakesTheFolderTheUsersOwn) {
  if (!system_keeps_file_rights(root_)) GTEST_SKIP() << "this system keeps no file rights (wine)";
  // A new folder, and one that was there (an update) with the program already inside.
  const fs::path fresh = root_ / L"Kesto \u00e4", existing = root_ / L"Vorhanden";
  fs::create_directories(existing);
  std::ofstream(existing / L"kesto.exe") << "MZ";
  ASSERT_TRUE(rights_of(existing).entries.size() > 0);
  for (const fs::path& folder : {fresh, existing}) {
    ASSERT_EQ(platform::win32::protect_install_folder(folder), std::nullopt)
        << platform::win32::narrow(folder.wstring());
    EXPECT_TRUE(fs::is_directory(folder));
    const Rights rights = rights_of(folder);
    EXPECT_TRUE(rights.is_protected);
    EXPECT_EQ(rights.entries, (std::vector<std::wstring>{own_sid(), L"S-1-5-18", L"S-1-5-32-544"}));
  }
  // What is inside follows the folder, not the open parent.
  const Rights inside = rights_of(existing / L"kesto.exe");
  EXPECT_EQ(std::count(inside.entries.begin(), inside.entries.end(), L"S-1-1-0"), 0);
}

TEST_F(InstallFolderTest, RefusesWhatIsNoFolderOrBelongsToAnotherUser) {
  const fs::path file = root_ / L"datei";
  std::ofstream(file) << "x";
  std::optional<std::string> error = platform::win32::protect_install_folder(file);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("kann nicht verwendet werden"), std::string::npos) << *error;
  if (!system_keeps_file_rights(root_)) GTEST_SKIP() << "this system keeps no file rights (wine)";

  // A folder whose owner is another account (here the built-in Guest group's SID stands in).
  const fs::path theirs = root_ / L"Fremd";
  fs::create_directories(theirs);
  PSID guests = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-32-546", &guests));
  const DWORD set = SetNamedSecurityInfoW(const_cast<wchar_t*>(theirs.c_str()), SE_FILE_OBJECT,
                                          OWNER_SECURITY_INFORMATION, guests, nullptr, nullptr,
                                          nullptr);
  LocalFree(guests);
  ASSERT_EQ(set, ERROR_SUCCESS);
  error = platform::win32::protect_install_folder(theirs);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("gehört einem anderen Benutzer"), std::string::npos) << *error;
  EXPECT_FALSE(rights_of(theirs).is_protected);
}

}  // namespace
}  // namespace kesto
