// Command line of kesto-devserver.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kds {

struct Options {
  std::string data = ":memory:";
  std::string bind_host = "127.0.0.1";
  int api_port = 8443;
  int signin_port = 8444;
  std::string signin_host = "localhost";
  std::string cert_dir;
  std::string state_dir;  // the server's own folder (certificate, and the database of scripts/run)
  std::vector<std::string> allow_origins;
  bool demo = false;
  std::string demo_password;
  std::string test_control_token;
  std::string icons_dir;
  std::string client_id = "kesto-desktop";
  std::string callback_scheme = "kesto";
  int renew_after_seconds = 24 * 60 * 60;
  int session_lifetime_seconds = 30 * 24 * 60 * 60;
  int code_lifetime_seconds = 120;
  int unlock_seconds = 15 * 60;
  int pbkdf2_iterations = 210000;
  bool sync = true;
  bool registration = true;
  bool verbose = false;
};

// Parses argv. Returns nullopt after printing help (exit 0); throws std::invalid_argument with a
// German message on bad arguments.
std::optional<Options> parse_options(int argc, char **argv);
std::string help_text();

} // namespace kds
