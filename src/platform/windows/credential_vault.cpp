// The session token in the Windows Credential Manager: one generic credential per target,
// persisted on the local machine. The size limit of a token is the core's business; the
// system's own limit is larger than the constant mingw's header gives, so none is checked here.
#include <windows.h>
#include <wincred.h>

#include "platform/credential_vault.h"
#include "platform/windows/win32_util.h"

namespace kesto::platform {

namespace {

class CredentialManagerVault final : public CredentialVault {
 public:
  VaultRead read(const std::string& target) override {
    const std::wstring name = win32::widen(target);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      return {GetLastError() == ERROR_NOT_FOUND ? VaultStatus::NotFound : VaultStatus::Failed, {}};
    }
    VaultRead result{VaultStatus::Ok, {}};
    if (credential->CredentialBlobSize > 0 && credential->CredentialBlob) {
      result.secret.assign(reinterpret_cast<const char*>(credential->CredentialBlob),
                           credential->CredentialBlobSize);
      SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    }
    CredFree(credential);
    return result;
  }

  VaultStatus write(const std::string& target, std::string_view secret) override {
    std::wstring name = win32::widen(target);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = name.data();
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
    credential.CredentialBlob =
        reinterpret_cast<LPBYTE>(const_cast<char*>(secret.empty() ? "" : secret.data()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return CredWriteW(&credential, 0) ? VaultStatus::Ok : VaultStatus::Failed;
  }

  VaultStatus remove(const std::string& target) override {
    const std::wstring name = win32::widen(target);
    if (CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0)) return VaultStatus::Ok;
    return GetLastError() == ERROR_NOT_FOUND ? VaultStatus::NotFound : VaultStatus::Failed;
  }
};

}  // namespace

std::unique_ptr<CredentialVault> make_system_credential_vault() {
  return std::make_unique<CredentialManagerVault>();
}

}  // namespace kesto::platform
