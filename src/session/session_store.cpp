#include "session/session_store.h"

#include <system_error>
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

// Overwrites the bytes before they are given back, so that the token does not linger in freed
// memory; the writes go through a volatile pointer, which the compiler may not leave out.
void wipe(std::string& secret) {
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = '\0';
  secret.clear();
  secret.shrink_to_fit();
}

// The hold as the host runs it: the thread that read the token waits for the time, then drops it.
void after_on_this_thread(std::chrono::milliseconds hold, std::function<void()> expire) {
  std::this_thread::sleep_for(hold);
  expire();
}

}  // namespace

// The page asks for the token as soon as its scripts have run, and the keyring's answer (a bus
// connection, a session with the service, a search) is the slowest part of that wait. The read
// starts on a thread of its own while the window and the page are still being set up; the
// page's first read_session takes its result. A write or delete in between makes it stale: then
// the vault is asked again, as for every later read.
ReadAhead::ReadAhead(std::shared_ptr<platform::CredentialVault> vault, std::string target,
                     std::chrono::milliseconds hold, After after)
    : vault_(std::move(vault)),
      target_(std::move(target)),
      hold_(hold),
      after_(after ? std::move(after) : After(after_on_this_thread)) {}

ReadAhead::~ReadAhead() { wipe(result_.secret); }

void ReadAhead::start() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::Idle) return;
    state_ = State::Reading;
  }
  try {
    std::thread([self = shared_from_this()] {
      self->finish(self->vault_->read(self->target_));
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the page reads for itself.
    std::lock_guard lock(mutex_);
    state_ = State::Used;
    done_.notify_all();
  }
}

void ReadAhead::finish(platform::VaultRead read) {
  {
    std::lock_guard lock(mutex_);
    const bool keep = state_ == State::Reading && (!dropped_ || waiting_ > 0);
    if (!keep) {
      wipe(read.secret);
      if (state_ == State::Reading || state_ == State::Stale) state_ = State::Used;
      done_.notify_all();
      return;
    }
    result_ = std::move(read);
    state_ = State::Ready;
    done_.notify_all();
  }
  after_(hold_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->drop();
  });
}

std::optional<platform::VaultRead> ReadAhead::take() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  done_.wait(lock, [this] { return state_ != State::Reading; });
  --waiting_;
  if (state_ != State::Ready) {
    if (state_ != State::Stale) state_ = State::Used;
    return std::nullopt;
  }
  state_ = State::Used;
  return std::exchange(result_, {});
}

void ReadAhead::invalidate() {
  std::lock_guard lock(mutex_);
  // A read still under way is left to finish; its result is dropped.
  if (state_ == State::Reading) {
    state_ = State::Stale;
    done_.notify_all();
    return;
  }
  wipe(result_.secret);
  if (state_ != State::Stale) state_ = State::Used;
}

void ReadAhead::drop() {
  std::lock_guard lock(mutex_);
  switch (state_) {
    case State::Reading:
      dropped_ = true;
      return;
    case State::Ready:
      wipe(result_.secret);
      result_ = {};
      state_ = State::Used;
      return;
    case State::Idle:
      state_ = State::Used;
      return;
    case State::Stale:
    case State::Used:
      return;
  }
}

bool ReadAhead::reading() {
  std::lock_guard lock(mutex_);
  return state_ == State::Reading;
}

int ReadAhead::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::shared_ptr<ReadAhead> register_commands(bridge::CommandTable& table,
                                             std::shared_ptr<platform::CredentialVault> vault,
                                             std::string app_id, std::string api_base) {
  auto target = std::make_shared<const std::string>(session_target(app_id, api_base));
  auto ahead = std::make_shared<ReadAhead>(vault, *target);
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
  return ahead;
}

}  // namespace kesto::session
