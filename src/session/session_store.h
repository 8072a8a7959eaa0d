// The session token of the signed-in user, kept in the system's credential vault so that a
// sign-in survives a restart. The host only moves the token between the page and the vault: it
// never interprets, logs or copies it anywhere else.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/command.h"
#include "platform/credential_vault.h"

namespace kesto::session {

inline constexpr std::string_view kInvalidSessionMessage = "Ungültige App-Sitzung.";
inline constexpr std::string_view kWriteFailedMessage =
    "Windows-Anmeldedaten konnten nicht gespeichert werden.";
inline constexpr std::string_view kReadFailedMessage =
    "Windows-Anmeldedaten konnten nicht gelesen werden.";
inline constexpr std::string_view kStoredInvalidMessage = "Gespeicherte Anmeldung ist ungültig.";

// Token length limits, in UTF-8 bytes.
inline constexpr std::size_t kMinTokenBytes = 1;
inline constexpr std::size_t kMaxTokenBytes = 1024;

// One credential per server: application identifier, "/session/", API base URL.
std::string session_target(std::string_view app_id, std::string_view api_base);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The stored token as a JSON string, or null when none is stored.
bridge::CommandResult read_session(platform::CredentialVault& vault, const std::string& target);

// The same answer for a result the vault has already given.
bridge::CommandResult session_of(platform::VaultRead stored);

// `token`: a string stores it (replacing any earlier one), null deletes the credential.
bridge::CommandResult write_session(platform::CredentialVault& vault, const std::string& target,
                                    const bridge::Json& token);

// Adds `read_session` and `write_session`; both run on worker threads. The function returned
// starts reading the stored token ahead of the page's first `read_session`, which then answers
// with that result unless a `write_session` came in between.
std::function<void()> register_commands(bridge::CommandTable& table,
                                        std::shared_ptr<platform::CredentialVault> vault,
                                        std::string app_id, std::string api_base);

}  // namespace kesto::session
