/*
 * Works through a fixed sequence and returns the reason at the first step that fails. The process
 * user's SID is fetched first because both the owner check and the new access list need it. Rights
 * are written only once the path has proved to be a plain directory with an accepted owner.
 * Nothing is rolled back, so a folder created here remains when a later step fails.
 */
#include "platform/windows/install_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <vector>

#include "platform/windows/win32_util.h"

namespace kesto::platform::win32 {

namespace {

// The first query only yields the size. The SID lies inside the token buffer, so its bytes are
// copied out before that buffer goes; empty means failure.
std::vector<unsigned char> current_user_sid() {
  std::vector<unsigned char> sid;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    sid.assign(static_cast<unsigned char*>(user),
               static_cast<unsigned char*>(user) + GetLengthSid(user));
  }
  CloseHandle(token);
  return sid;
}

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) {
  return IsWellKnownSid(sid, type) != FALSE;
}

}  // namespace

std::optional<std::string> protect_install_folder(const std::filesystem::path& folder) {
  const std::string prefix =
      "Der Programmordner " + narrow(folder.wstring()) + " kann nicht verwendet werden: ";
  std::vector<unsigned char> user = current_user_sid();
  if (user.empty()) return prefix + error_text(GetLastError());
  PSID user_sid = user.data();

  // Needs an absolute path and creates missing parents too; an existing folder goes on to the
  // checks below.
  const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS)
    return prefix + error_text(static_cast<DWORD>(made));
  // A junction or directory link also carries the directory attribute, hence the separate reparse
  // test.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return prefix + "Das ist kein gewöhnlicher Ordner.";

  // A folder someone else made (and may still change the rights of) is not ours to use.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR current = nullptr;
  DWORD status = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                       &owner, nullptr, nullptr, nullptr, &current);
  if (status != ERROR_SUCCESS) return prefix + error_text(status);
  // Folders made by an elevated process can belong to the Administrators group instead of the
  // user.
  const bool ours = owner && (EqualSid(owner, user_sid) ||
                              is_well_known(owner, WinBuiltinAdministratorsSid) ||
                              is_well_known(owner, WinLocalSystemSid));
  // The owner pointer refers into this descriptor, so it is compared before the release.
  LocalFree(current);
  if (!ours) return prefix + "Der Ordner gehört einem anderen Benutzer. Wählen Sie einen anderen.";

  // The user, the system and the administrators; nothing inherited from the folder above.
  LPWSTR user_text = nullptr;
  if (!ConvertSidToStringSidW(user_sid, &user_text)) return prefix + error_text(GetLastError());
  // P blocks inheritance from above, OICI passes an entry on to files and subfolders, FA grants
  // full access. User S-1-5-21-1-2-3-1001 gives (A;OICI;FA;;;S-1-5-21-1-2-3-1001) first.
  const std::wstring sddl =
      std::wstring(L"D:P(A;OICI;FA;;;") + user_text + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  LocalFree(user_text);
  PSECURITY_DESCRIPTOR wanted = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &wanted,
                                                            nullptr))
    return prefix + error_text(GetLastError());
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted);
  // The list still lives inside the wanted descriptor, which is therefore freed afterwards. Owner
  // and group stay unchanged.
  status = SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, dacl, nullptr);
  LocalFree(wanted);
  if (status != ERROR_SUCCESS) return prefix + error_text(status);
  return std::nullopt;
}

}  // namespace kesto::platform::win32
