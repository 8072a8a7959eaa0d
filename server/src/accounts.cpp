// Accounts, sessions, sign-in codes and the per-session unlock of confidential values.
#include "app.h"
#include "crypto.h"

#include <chrono>
#include <regex>

namespace kds {

namespace {
// A renewed token's predecessor keeps working this long, for requests already under way.
constexpr int64_t kRenewGraceSeconds = 60;

// The renewed token, kept so that a request still made with its predecessor (the renewal's answer
// was lost, or several requests were under way) is answered with it again. Only the predecessor
// opens it: the token is XORed with a key stream drawn from HMAC-SHA256 keyed with the predecessor,
// so the database holds no usable token, as it holds only their digests otherwise.
std::string successor_stream(const std::string &previous, size_t n) {
  // The block number goes into each HMAC, so the blocks differ. With 32-byte blocks, n = 40 draws
  // blocks 0 and 1, and resize drops the last 24 bytes.
  std::string out;
  for (int block = 0; out.size() < n; ++block)
    out += hmac_sha256(previous, "kesto successor " + std::to_string(block));
  out.resize(n);
  return out;
}

// The stream depends on the predecessor alone, so it must seal no more than one token.
// authenticate keeps to that: a renewed token is no longer the current one and cannot be renewed
// again.
std::string seal_successor(const std::string &fresh, const std::string &previous) {
  std::string stream = successor_stream(previous, fresh.size());
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<char>(stream[i] ^ fresh[i]);
  return hex(stream);
}

// Undoes seal_successor: decodes the hex, then XORs with the same stream. Odd length or a
// character outside 0-9 and a-f gives an empty string. A wrong predecessor is not noticed here and
// yields other bytes, so the caller must have matched its digest first.
std::string open_successor(const std::string &sealed, const std::string &previous) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (sealed.size() % 2 != 0) return {};
  std::string bytes(sealed.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    int hi = nibble(sealed[2 * i]), lo = nibble(sealed[2 * i + 1]);
    if (hi < 0 || lo < 0) return {};
    // "a3" becomes 10 << 4 | 3 = 163, the byte 0xA3.
    bytes[i] = static_cast<char>(hi << 4 | lo);
  }
  std::string stream = successor_stream(previous, bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ stream[i]);
  return bytes;
}
} // namespace

// Unix time in seconds plus an adjustable offset. Expiry times here are both written and compared
// with this clock, so moving the offset ages sessions and codes together.
int64_t App::now() const {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + clock_offset.load();
}

// Returns the name unchanged or throws. "ab" fails on length, and "jörg" fails because its umlaut
// is outside the ASCII set.
std::string validate_username(const std::string &username) {
  static const std::regex pattern("^[A-Za-z0-9._-]{3,64}$");
  if (!std::regex_match(username, pattern))
    throw ApiError(400, "KESTO_INVALID_USERNAME",
                   "Der Benutzername muss 3 bis 64 Zeichen lang sein und darf nur Buchstaben, Ziffern, Punkt, "
                   "Binde- und Unterstrich enthalten.");
  return username;
}

void validate_new_password(const std::string &password) {
  if (password.size() < 8)
    throw ApiError(400, "KESTO_WEAK_PASSWORD", "Das Passwort muss mindestens 8 Zeichen lang sein.");
  // The same limit as in verify_password, which refuses anything longer; a password accepted above
  // it could never log in.
  if (password.size() > 1024) throw ApiError(400, "KESTO_INVALID_PASSWORD", "Das Passwort ist zu lang.");
}

// Validates and hashes before taking the lock, so the slow PBKDF2 does not hold up other database
// users. An empty name falls back to the username.
int64_t create_user(App &app, const std::string &username, const std::string &name, const std::string &password,
                    bool require_password) {
  validate_username(username);
  validate_new_password(password);
  std::string display = name.empty() ? username : name;
  if (display.size() > 200) throw ApiError(400, "KESTO_INVALID_NAME", "Der Name ist zu lang.");
  std::string salt = random_bytes(16);
  std::string hash = pbkdf2(password, salt, app.opt.pbkdf2_iterations);
  // Held from the name check to last_id, so that two calls cannot both find the name free and the
  // id belongs to this insert. find_user locks the same mutex again, which therefore has to be
  // recursive.
  std::lock_guard lock(app.db.mutex);
  if (find_user(app, username))
    throw ApiError(409, "KESTO_USERNAME_TAKEN", "Dieser Benutzername ist bereits vergeben.");
  app.db.run("INSERT INTO users(username, name, pw_salt, pw_hash, pw_iterations, require_password, created_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?)",
             username, display, salt, hash, app.opt.pbkdf2_iterations, require_password, app.now());
  return app.db.last_id();
}

// The iteration count is stored beside the salt and hash, so changing the option later leaves
// existing passwords verifiable.
void set_password(App &app, int64_t user_id, const std::string &password) {
  validate_new_password(password);
  std::string salt = random_bytes(16);
  std::string hash = pbkdf2(password, salt, app.opt.pbkdf2_iterations);
  std::lock_guard lock(app.db.mutex);
  app.db.run("UPDATE users SET pw_salt = ?, pw_hash = ?, pw_iterations = ? WHERE id = ?", salt, hash,
             app.opt.pbkdf2_iterations, user_id);
}

std::optional<int64_t> find_user(App &app, const std::string &username) {
  std::lock_guard lock(app.db.mutex);
  auto q = app.db.query("SELECT id FROM users WHERE username = ?", username);
  if (!q.step()) return std::nullopt;
  return q.integer(0);
}

bool verify_password(App &app, int64_t user_id, const std::string &password) {
  std::string salt, hash;
  // The row is copied out and the lock released before the hashing below. The count comes from the
  // row, not from the current options.
  int iterations = 0;
  {
    std::lock_guard lock(app.db.mutex);
    auto q = app.db.query("SELECT pw_salt, pw_hash, pw_iterations FROM users WHERE id = ?", user_id);
    if (!q.step()) return false;
    salt = q.text(0);
    hash = q.text(1);
    iterations = static_cast<int>(q.integer(2));
  }
  if (password.size() > 1024) return false;
  return constant_time_equal(pbkdf2(password, salt, iterations), hash);
}

// An unknown name and a wrong password both give nullopt, so the caller cannot tell them apart.
std::optional<int64_t> check_login(App &app, const std::string &username, const std::string &password) {
  auto id = find_user(app, username);
  if (!id) {
    // Spend the same work for unknown names, so timing does not tell which names exist.
    pbkdf2(password, "kesto-devserver-unknown-user", app.opt.pbkdf2_iterations);
    return std::nullopt;
  }
  if (!verify_password(app, *id, password)) return std::nullopt;
  return id;
}

// JSON null when the user does not exist.
json user_json(App &app, int64_t user_id) {
  std::lock_guard lock(app.db.mutex);
  auto q = app.db.query("SELECT id, username, name FROM users WHERE id = ?", user_id);
  if (!q.step()) return nullptr;
  return {{"id", q.integer(0)}, {"username", q.text(1)}, {"name", q.text(2)}};
}

// The plain token exists only in the returned value, since the row keeps its digest. The CSRF
// token is stored as it is, because authenticate has to hand it back.
NewSession create_session(App &app, int64_t user_id) {
  NewSession s{random_token(32), random_token(32)};
  std::lock_guard lock(app.db.mutex);
  app.db.run("INSERT INTO sessions(user_id, token_hash, csrf, issued_at) VALUES (?, ?, ?, ?)", user_id,
             sha256_hex(s.token), s.csrf, app.now());
  return s;
}

// Finds the session for a bearer token and renews the token when it is old enough. The lock covers
// lookup and renewal: of two simultaneous requests with the same ageing token, the first renews it
// and the second matches as predecessor and gets the same successor. A caller must pass on
// renewed_token whenever it is set.
std::optional<Session> authenticate(App &app, const std::string &token) {
  if (token.empty() || token.size() > 256) return std::nullopt;
  std::string hash = sha256_hex(token);
  int64_t now = app.now();
  std::lock_guard lock(app.db.mutex);
  // A renewed token's sealed successor is only there for its predecessor's grace period; past
  // it, nothing may still open it, and nothing should keep it.
  app.db.run("UPDATE sessions SET successor = NULL, previous_hash = NULL "
             "WHERE successor IS NOT NULL AND previous_until <= ?",
             now);
  // Column 5 tells whether the token matched as the current one or as the predecessor. After a
  // renewal at 1000, the predecessor matches up to 1059; at 1060 the update above has already
  // cleared it.
  auto q = app.db.query("SELECT id, user_id, csrf, unlocked_until, issued_at, token_hash = ?1, successor "
                        "FROM sessions WHERE token_hash = ?1 OR (previous_hash = ?1 AND previous_until > ?2)",
                        hash, now);
  if (!q.step()) return std::nullopt;
  Session s{q.integer(0), q.integer(1), q.text(2), q.integer(3), {}};
  int64_t issued = q.integer(4);
  bool current = q.integer(5) != 0;
  if (!current) {
    // The predecessor inside its grace period: whoever sends it has not got the renewed token
    // (or not yet), so it goes out again; otherwise the session ends when the grace runs out.
    if (auto sealed = q.opt_text(6)) s.renewed_token = open_successor(*sealed, token);
    return s;
  }
  // Checked before renewal, so a session past its lifetime is deleted rather than extended.
  // Renewal resets issued_at, so the lifetime counts from the last renewal, not from the login.
  if (current && now - issued >= app.opt.session_lifetime_seconds) {
    app.db.run("DELETE FROM sessions WHERE id = ?", s.id);
    return std::nullopt;
  }
  if (current && now - issued >= app.opt.renew_after_seconds) {
    std::string fresh = random_token(32);
    app.db.run("UPDATE sessions SET token_hash = ?, previous_hash = ?, previous_until = ?, issued_at = ?, "
               "successor = ? WHERE id = ?",
               sha256_hex(fresh), hash, now + kRenewGraceSeconds, now, seal_successor(fresh, token), s.id);
    s.renewed_token = fresh;
  }
  return s;
}

// The row holds the digests of both the current token and its predecessor, so deleting it stops
// both at once.
void end_session(App &app, int64_t session_id) {
  std::lock_guard lock(app.db.mutex);
  app.db.run("DELETE FROM sessions WHERE id = ?", session_id);
}

std::string issue_code(App &app, int64_t user_id, const std::string &challenge) {
  std::string code = random_token(32);
  std::lock_guard lock(app.db.mutex);
  // Clears out codes an hour after they expire: one that expired at 5000 goes once the clock is
  // past 8600.
  app.db.run("DELETE FROM auth_codes WHERE expires_at < ?", app.now() - 3600);
  app.db.run("INSERT INTO auth_codes(code_hash, user_id, client_id, redirect_uri, challenge, expires_at) "
             "VALUES (?, ?, ?, ?, ?, ?)",
             sha256_hex(code), user_id, app.opt.client_id, app.redirect_uri(), challenge,
             app.now() + app.opt.code_lifetime_seconds);
  return code;
}

// Exchanges a code for its user when the verifier matches the PKCE challenge kept by issue_code.
// Every refusal gives the same nullopt, whatever the reason.
std::optional<int64_t> redeem_code(App &app, const std::string &code, const std::string &verifier) {
  static const std::regex verifier_pattern("^[A-Za-z0-9._~-]{43,128}$");
  if (code.empty() || code.size() > 256) return std::nullopt;
  // Held across the read and the update below, so two simultaneous exchanges of one code cannot
  // both see it unused.
  std::lock_guard lock(app.db.mutex);
  std::string hash = sha256_hex(code);
  auto q = app.db.query("SELECT user_id, challenge, expires_at, used FROM auth_codes WHERE code_hash = ?", hash);
  if (!q.step()) return std::nullopt;
  int64_t user = q.integer(0);
  std::string challenge = q.text(1);
  int64_t expires = q.integer(2);
  // Read before the update that marks the code; read afterwards, the first exchange would already
  // count as a repeat.
  bool used = q.integer(3) != 0;
  // Single use: a code is spent by its first exchange, even a failed one, so a verifier cannot be guessed.
  app.db.run("UPDATE auth_codes SET used = 1 WHERE code_hash = ?", hash);
  // The second named by expires_at is already too late.
  if (used || expires <= app.now()) return std::nullopt;
  if (!std::regex_match(verifier, verifier_pattern)) return std::nullopt;
  if (!constant_time_equal(base64url(sha256(verifier)), challenge)) return std::nullopt;
  return user;
}

bool requires_password(App &app, int64_t user_id) {
  std::lock_guard lock(app.db.mutex);
  auto q = app.db.query("SELECT require_password FROM users WHERE id = ?", user_id);
  // An unknown user counts as requiring a password, the stricter answer.
  return !q.step() || q.integer(0) != 0;
}

void set_requires_password(App &app, int64_t user_id, bool on) {
  std::lock_guard lock(app.db.mutex);
  app.db.run("UPDATE users SET require_password = ? WHERE id = ?", on, user_id);
}

// Sets a deadline counted from now, so a repeated unlock restarts the period instead of adding to
// it. authenticate returns the deadline with the session.
void unlock_session(App &app, int64_t session_id) {
  std::lock_guard lock(app.db.mutex);
  app.db.run("UPDATE sessions SET unlocked_until = ? WHERE id = ?", app.now() + app.opt.unlock_seconds, session_id);
}

// Moves the deadline to 0, far in the past, and leaves the session itself signed in.
void lock_session(App &app, int64_t session_id) {
  std::lock_guard lock(app.db.mutex);
  app.db.run("UPDATE sessions SET unlocked_until = 0 WHERE id = ?", session_id);
}

} // namespace kds
