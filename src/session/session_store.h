// The session token of the signed-in user, kept in the system's credential vault so that a
// sign-in survives a restart. The host only moves the token between the page and the vault: it
// never interprets, logs or copies it anywhere else.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// How long a token read ahead may wait in memory for the page's first `read_session`.
inline constexpr std::chrono::milliseconds kReadAheadHold{10000};

// The stored token read ahead of the page's first `read_session`, which then answers with that
// result unless a `write_session` came in between. The result waits in memory only until the
// page has loaded or the hold has run out, whichever comes first: a page that never asks (its
// load failed) must not leave the token in the host for the whole run. A page that asked while
// the read was still under way gets its result, whenever it arrives.
class ReadAhead : public std::enable_shared_from_this<ReadAhead> {
 public:
  // Calls `expire` once `hold` has passed (from any thread).
  using After = std::function<void(std::chrono::milliseconds hold, std::function<void()> expire)>;

  ReadAhead(std::shared_ptr<platform::CredentialVault> vault, std::string target,
            std::chrono::milliseconds hold = kReadAheadHold, After after = {});
  ~ReadAhead();

  // Starts the read on a thread of its own; only the first call does anything.
  void start();
  // For the first read: the early result if it is still current (waiting for a read under way);
  // nothing otherwise, and from then on.
  std::optional<platform::VaultRead> take();
  // A write or delete: a result read before it is stale.
  void invalidate();
  // The page has loaded, or the hold has run out: a result nobody waits for is wiped.
  void drop();
  // Whether the read is under way, and how many callers of take() wait for it.
  bool reading();
  int waiting();

 private:
  enum class State { Idle, Reading, Ready, Stale, Used };
  void finish(platform::VaultRead read);

  std::shared_ptr<platform::CredentialVault> vault_;
  std::string target_;
  std::chrono::milliseconds hold_;
  After after_;
  std::mutex mutex_;
  std::condition_variable done_;
  State state_ = State::Idle;
  bool dropped_ = false;  // while reading: nobody may keep the result but a caller waiting
  int waiting_ = 0;       // callers of take() waiting for the read
  platform::VaultRead result_;
};

// Adds `read_session` and `write_session`; both run on worker threads. The read ahead returned
// is started by the host once this start is the only one, and dropped when the page has loaded.
std::shared_ptr<ReadAhead> register_commands(bridge::CommandTable& table,
                                             std::shared_ptr<platform::CredentialVault> vault,
                                             std::string app_id, std::string api_base);

}  // namespace kesto::session
