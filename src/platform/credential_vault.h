// The system's store of secrets, as the core needs it: one secret per target name, read, written
// and deleted as a whole. "Not found" is an ordinary answer, distinct from a failure, because the
// callers treat a missing secret as "nobody signed in" and a failure as something to report.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kesto::platform {

enum class VaultStatus {
  Ok,
  NotFound,  // no secret is stored under the target
  Failed,    // the store could not be reached, is locked, or refused the operation
};

struct VaultRead {
  VaultStatus status = VaultStatus::Failed;
  // The stored bytes exactly as they are, with no check of their encoding; only set with Ok.
  std::string secret;
};

class CredentialVault {
 public:
  virtual ~CredentialVault() = default;

  virtual VaultRead read(const std::string& target) = 0;
  // Creates the secret or replaces the one stored under the target.
  virtual VaultStatus write(const std::string& target, std::string_view secret) = 0;
  // NotFound when there was nothing to delete.
  virtual VaultStatus remove(const std::string& target) = 0;
};

// The vault of the platform this program runs on. Safe to call from any thread.
std::unique_ptr<CredentialVault> make_system_credential_vault();

}  // namespace kesto::platform
