// The credential vault over the Secret Service, with the time it gives a locked keyring to be
// unlocked (the user may be asked for the keyring's password).
#pragma once

#include <chrono>
#include <memory>

#include "platform/credential_vault.h"

namespace kesto::platform {

// Long enough to type a keyring password; a command stops waiting for an unanswered prompt after it.
inline constexpr std::chrono::milliseconds kUnlockPatience{60'000};

std::unique_ptr<CredentialVault> make_secret_service_vault(
    std::chrono::milliseconds unlock_patience);

}  // namespace kesto::platform
