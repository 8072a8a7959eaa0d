#include "session/session_store.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace kesto::session {
namespace {

bridge::CommandError error(std::string_view message) {
  return {std::string(message)};
}

}  // namespace

std::string session_target(std::string_view app_id, std::string_view api_base) {
  std::string target;
  target.reserve(app_id.size() + 9 + api_base.size());
  target.append(app_id).append("/session/").append(api_base);
  return target;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      extra = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      extra = 2;
      if (b0 == 0xE0) lo = 0xA0;  // overlong
      if (b0 == 0xED) hi = 0x9F;  // UTF-16 surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      extra = 3;
      if (b0 == 0xF0) lo = 0x90;  // overlong
      if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (n - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) return false;
    }
    i += extra + 1;
  }
  return true;
}

bridge::CommandResult read_session(platform::CredentialVault& vault, const std::string& target) {
  return session_of(vault.read(target));
}

bridge::CommandResult session_of(platform::VaultRead stored) {
  switch (stored.status) {
    case platform::VaultStatus::NotFound:
      return bridge::Json(nullptr);
    case platform::VaultStatus::Failed:
      return error(kReadFailedMessage);
    case platform::VaultStatus::Ok:
      break;
  }
  if (stored.secret.empty()) return bridge::Json(nullptr);
  // Written by someone else, or damaged: say so instead of guessing at the bytes. The item stays
  // as it is until the next sign-in replaces it or a sign-out deletes it.
  if (!is_valid_utf8(stored.secret)) return error(kStoredInvalidMessage);
  return bridge::Json(std::move(stored.secret));
}

bridge::CommandResult write_session(platform::CredentialVault& vault, const std::string& target,
                                    const bridge::Json& token) {
  if (token.is_null()) {
    platform::VaultStatus status = vault.remove(target);
    if (status == platform::VaultStatus::Failed) return error(kWriteFailedMessage);
    return bridge::Json(nullptr);
  }
  if (!token.is_string()) return error(kInvalidSessionMessage);
  const std::string& text = token.get_ref<const std::string&>();
  // Checked before the vault is touched, so a refused token leaves the stored one in place.
  if (text.size() < kMinTokenBytes || text.size() > kMaxTokenBytes || !is_valid_utf8(text)) {
    return error(kInvalidSessionMessage);
  }
  if (vault.write(target, text) != platform::VaultStatus::Ok) return error(kWriteFailedMessage);
  return bridge::Json(nullptr);
}

namespace {

// The page asks for the token as soon as its scripts have run, and the keyring's answer (a bus
// connection, a session with the service, a search) is the slowest part of that wait. The read
// starts on a thread of its own while the window and the page are still being set up; the
// page's first read_session takes its result. A write or delete in between makes it stale: then
// the vault is asked again, as for every later read.
class ReadAhead {
 public:
  void start(std::shared_ptr<ReadAhead> self, std::shared_ptr<platform::CredentialVault> vault,
             std::shared_ptr<const std::string> target) {
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::Idle) return;
      state_ = State::Reading;
    }
    std::thread([self = std::move(self), vault = std::move(vault), target = std::move(target)] {
      platform::VaultRead read = vault->read(*target);
      std::lock_guard lock(self->mutex_);
      if (self->state_ == State::Reading) {
        self->result_ = std::move(read);
        self->state_ = State::Ready;
      }
      self->done_.notify_all();
    }).detach();
  }

  // The early result for the first read, if it is still current; nothing otherwise.
  std::optional<platform::VaultRead> take() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return state_ != State::Reading; });
    if (state_ != State::Ready) {
      state_ = State::Used;
      return std::nullopt;
    }
    state_ = State::Used;
    return std::exchange(result_, {});
  }

  void invalidate() {
    std::lock_guard lock(mutex_);
    // A read still under way is left to finish; its result is dropped.
    if (state_ == State::Reading) {
      state_ = State::Stale;
      done_.notify_all();
    } else {
      state_ = State::Used;
    }
  }

 private:
  enum class State { Idle, Reading, Ready, Stale, Used };
  std::mutex mutex_;
  std::condition_variable done_;
  State state_ = State::Idle;
  platform::VaultRead result_;
};

}  // namespace

std::function<void()> register_commands(bridge::CommandTable& table,
                                        std::shared_ptr<platform::CredentialVault> vault,
                                        std::string app_id, std::string api_base) {
  auto target = std::make_shared<const std::string>(session_target(app_id, api_base));
  auto ahead = std::make_shared<ReadAhead>();
  table.add("read_session", {{},
                             bridge::RunOn::Worker,
                             [vault, target, ahead](const bridge::Json&, bridge::Reply reply) {
                               if (auto early = ahead->take()) {
                                 reply(session_of(std::move(*early)));
                                 return;
                               }
                               reply(read_session(*vault, *target));
                             }});
  table.add("write_session", {{{"token", bridge::ArgType::StringOrNull}},
                              bridge::RunOn::Worker,
                              [vault, target, ahead](const bridge::Json& args, bridge::Reply reply) {
                                ahead->invalidate();
                                // null deletes the credential; an absent key must not
                                const bridge::Json* token = nullptr;
                                if (args.is_object()) {
                                  auto it = args.find("token");
                                  if (it != args.end()) token = &*it;
                                }
                                if (!token) {
                                  reply(error(kInvalidSessionMessage));
                                  return;
                                }
                                reply(write_session(*vault, *target, *token));
                              }});
  return [ahead, vault, target] { ahead->start(ahead, vault, target); };
}

}  // namespace kesto::session
