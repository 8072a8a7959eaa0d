// The state shared by every part of the server: options, database, clock, injected faults, icons.
#pragma once
#include "db.h"
#include "options.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kds {

using json = nlohmann::json;

// An error answer: HTTP status, machine-readable code and the German text the client shows.
struct ApiError : std::exception {
  int status;
  std::string code;
  std::string message;
  ApiError(int s, std::string c, std::string m) : status(s), code(std::move(c)), message(std::move(m)) {}
  const char *what() const noexcept override { return message.c_str(); }
};

// Faults that the test-control interface injects into the API listener.
struct Faults {
  int latency_ms = 0;
  int fail_status = 0;      // 5xx answered instead of the real one
  int fail_count = 0;       // how many requests still fail; -1 = until reset
  int drop_count = 0;       // how many connections are still dropped; -1 = until reset
  std::string path_prefix;  // only requests whose path starts with this (empty = all)
  bool after_apply = false; // strike after the request was handled (its change made), before the answer
  int skip_count = 0;       // how many matching requests still pass before the faults strike
  bool sync_endpoint = true;   // false: /kesto/sync answers 404 "Nicht gefunden."
  bool sync_supported = true;  // the list's syncSupported
};

struct IconSet {
  std::vector<std::string> files;             // sorted paths relative to the icon folder
  std::map<std::string, std::string> content; // path -> SVG bytes
  std::string version;                        // SHA-256 hex over names and contents
};

struct RecentRequest {
  std::string listener, method, path, origin;
  int status;
  bool bearer, csrf;
};

struct App {
  explicit App(Options o) : opt(std::move(o)), db(opt.data) {}

  Options opt;
  Database db;
  IconSet icons;
  std::string form_key; // HMAC key that binds the sign-in forms to their parameters
  int api_port = 0;
  int signin_port = 0;

  std::atomic<int64_t> clock_offset{0};
  int64_t now() const; // seconds since the epoch, moved by the test clock

  std::mutex faults_mutex;
  Faults faults;

  std::mutex recent_mutex;
  std::vector<RecentRequest> recent; // ring of the last requests, for test assertions

  std::string signin_origin() const {
    return "https://" + opt.signin_host + (signin_port == 443 ? "" : ":" + std::to_string(signin_port));
  }
  std::string api_origin() const { return "https://127.0.0.1:" + std::to_string(api_port); }
  std::string redirect_uri() const { return opt.callback_scheme + "://auth/callback"; }
};

// ---- accounts.cpp ----
struct Session {
  int64_t id = 0;
  int64_t user_id = 0;
  std::string csrf;
  int64_t unlocked_until = 0;
  std::string renewed_token; // set when this request renewed the token
};
struct NewSession {
  std::string token;
  std::string csrf;
};

int64_t create_user(App &app, const std::string &username, const std::string &name, const std::string &password,
                    bool require_password = true);
void set_password(App &app, int64_t user_id, const std::string &password);
std::optional<int64_t> find_user(App &app, const std::string &username);
std::optional<int64_t> check_login(App &app, const std::string &username, const std::string &password);
bool verify_password(App &app, int64_t user_id, const std::string &password);
json user_json(App &app, int64_t user_id);
NewSession create_session(App &app, int64_t user_id);
// nullopt for an unknown, ended or expired token. Renews the token when it is old enough.
std::optional<Session> authenticate(App &app, const std::string &token);
void end_session(App &app, int64_t session_id);
std::string issue_code(App &app, int64_t user_id, const std::string &challenge);
// Consumes the code whatever the outcome; returns the user when code and verifier match.
std::optional<int64_t> redeem_code(App &app, const std::string &code, const std::string &verifier);
bool requires_password(App &app, int64_t user_id);
void set_requires_password(App &app, int64_t user_id, bool on);
void unlock_session(App &app, int64_t session_id);
void lock_session(App &app, int64_t session_id);
std::string validate_username(const std::string &username);
void validate_new_password(const std::string &password);

// ---- records.cpp ----
json list_data(App &app, int64_t user_id);
json entry_detail(App &app, const Session &s, const std::string &id, const std::optional<std::string> &group);
json create_entry(App &app, int64_t user_id, const json &body, const std::optional<std::string> &group,
                  const std::optional<std::string> &forced_id = std::nullopt);
json update_entry(App &app, int64_t user_id, const std::string &id, const json &body,
                  const std::optional<std::string> &group);
void delete_entry(App &app, int64_t user_id, const std::string &id, const std::optional<std::string> &group);
void set_favorite(App &app, int64_t user_id, const std::string &id, const json &value,
                  const std::optional<std::string> &group);
json create_folder(App &app, int64_t user_id, const json &body, const std::optional<std::string> &group,
                   const std::optional<std::string> &forced_id = std::nullopt);
json update_folder(App &app, int64_t user_id, const std::string &id, const json &body,
                   const std::optional<std::string> &group);
void delete_folder(App &app, int64_t user_id, const std::string &id, const std::optional<std::string> &group);
json update_group_appearance(App &app, int64_t user_id, const std::string &group_id, const json &body);
bool valid_id(const std::string &id);
bool valid_icon_path(const std::string &path);
// Record versions, for the sync endpoint; nullopt when the user cannot see the record.
struct RecordRef {
  int64_t version;
  std::optional<std::string> group_id;
  bool owned;      // owner or group member (not a share)
  bool writable;
};
std::optional<RecordRef> entry_ref(App &app, int64_t user_id, const std::string &id);
std::optional<RecordRef> folder_ref(App &app, int64_t user_id, const std::string &id);
bool record_id_taken(App &app, const std::string &table, const std::string &id);

// ---- sync.cpp ----
json apply_sync(App &app, int64_t user_id, const json &operation);

// ---- fixtures.cpp ----
json apply_fixtures(App &app, const json &fixture);
void seed_demo(App &app, const std::string &password);
json server_state(App &app);
void load_icons(App &app);
void ensure_form_key(App &app);

} // namespace kds
