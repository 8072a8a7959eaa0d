/*
 * Turns argv, the environment and secret files into one Options value. A single pass over the
 * arguments fills the fields and only notes the names of secret files; these are read after the
 * loop, so the order of the flags does not matter. Next come the environment fallbacks and then
 * the checks on the final values. Bad input ends in std::invalid_argument, which main prints
 * before it exits with 2.
 */
#include "options.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include <sys/stat.h>

namespace kds {
namespace {

// Throws out_of_range inside its own try on purpose: a non-number, trailing text and a value
// outside min..max all reach the same catch and give one message that names the flag. The largest
// limit passed below, 3650 * 86400 = 315360000, fits an int, so the cast loses nothing.
int parse_int(const std::string &flag, const std::string &value, int min, int max) {
  try {
    size_t used = 0;
    long v = std::stol(value, &used);
    // stol stops at the first character it cannot use: "80x" gives v = 80 and used = 2 against a
    // size of 3, and is refused.
    if (used != value.size() || v < min || v > max) throw std::out_of_range("range");
    return static_cast<int>(v);
  } catch (const std::exception &) {
    throw std::invalid_argument(flag + ": ganze Zahl von " + std::to_string(min) + " bis " + std::to_string(max) +
                                " erwartet, nicht „" + value + "“");
  }
}

// A relative XDG_STATE_HOME is ignored, as the XDG rules ask. Without a usable variable the folder
// is relative to the working directory, so the start directory then decides where the certificate
// is looked for.
std::string state_dir() {
  if (const char *s = std::getenv("XDG_STATE_HOME"); s && *s == '/') return std::string(s) + "/kesto-devserver";
  if (const char *h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/state/kesto-devserver";
  return "kesto-devserver";
}

// A secret comes from the environment or from a file only the owner can read: a command line is
// readable by every local user.
std::string read_secret_file(const std::string &flag, const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::invalid_argument(flag + ": Datei nicht lesbar: " + path);
  // One permission bit for group or others is enough to refuse the file: 0640 & 077 is 040, while
  // 0600 & 077 is 0.
  if ((st.st_mode & 077) != 0)
    throw std::invalid_argument(flag + ": " + path + " ist für andere Benutzer lesbar (chmod 600)");
  std::ifstream in(path);
  if (!in) throw std::invalid_argument(flag + ": Datei nicht lesbar: " + path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
  // Only the end of the line is trimmed, for files with CRLF or a stray space; leading blanks
  // belong to the secret. An empty file yields "", which the caller has to handle.
  return line;
}

} // namespace

// The defaults in this text are written by hand and repeat those of Options, such as 86400 for 24
// * 60 * 60 and 2592000 for 30 * 24 * 60 * 60. Change both together.
std::string help_text() {
  return R"(kesto-devserver — reference server of the Kesto client (development and tests only)

Usage: kesto-devserver [options]

  --data <file|:memory:>     SQLite database (default :memory:; a file keeps the data between runs)
  --api-port <n>             port of the API listener on 127.0.0.1 (default 8443; 0 = any free port)
  --signin-port <n>          port of the sign-in site, https://localhost:<n> (default 8444; 0 = any)
  --cert-dir <dir>           folder of cert.pem and key.pem; a self-signed certificate for 127.0.0.1
                             and localhost is made there when missing
                             (default $XDG_STATE_HOME/kesto-devserver/cert)
  --allow-origin <origin>    a document origin that may call the API from a browser (repeatable;
                             kesto-app://localhost is always allowed)
  --demo                     create the demo account "demo" with example data when it is missing
  --demo-password-file <f>   its password: the first line of a file only its owner can read, or
                             the environment variable KESTO_DEMO_PASSWORD; required with --demo,
                             never built in (--demo-password <pw> is accepted too, but a command
                             line is readable by every local user)
  --test-control-file <f>    enable the test-control interface under /test-control/ on the API
                             listener, loopback only, guarded by the token on the first line of
                             this file (only its owner may read it), or by the environment variable
                             KESTO_TEST_CONTROL_TOKEN when that is set (header X-Test-Control-Token;
                             --test-control <token> is accepted too)
  --icons-dir <dir>          folder of the SVG icons served under /icons (default: frontend/media
                             of the source tree)
  --client-id <id>           client id of the desktop application (default kesto-desktop)
  --callback-scheme <s>      scheme of the sign-in callback <s>://auth/callback (default kesto)
  --renew-after <seconds>    age after which a session token is renewed through X-Kesto-Session
                             (default 86400)
  --session-lifetime <s>     lifetime of a session token after it was issued (default 2592000)
  --code-lifetime <seconds>  lifetime of a sign-in code (default 120)
  --pbkdf2-iterations <n>    PBKDF2-SHA256 rounds for new password hashes (default 210000)
  --no-sync                  answer /kesto/sync with 404 and report syncSupported false
  --no-registration          refuse new accounts on the sign-in site
  --verbose                  log method, path and status of every request to stderr
  --help                     this text

Prints one line containing "ready" when both listeners accept connections; stops on SIGTERM/SIGINT.
)";
}

std::optional<Options> parse_options(int argc, char **argv) {
  Options o;
  o.state_dir = state_dir();
  o.cert_dir = o.state_dir + "/cert";
  std::string demo_password_file, test_control_file;
  bool demo_password_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read it as an option.
    // Whatever follows counts as the value, even if it starts with "--".
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + ": Wert fehlt");
      return argv[++i];
    };
    // Ends parsing at once: later arguments are not looked at, but a bad one before --help has
    // already thrown.
    if (a == "--help" || a == "-h") {
      std::cout << help_text();
      return std::nullopt;
    } else if (a == "--data") o.data = value();
    else if (a == "--api-port") o.api_port = parse_int(a, value(), 0, 65535);
    else if (a == "--signin-port") o.signin_port = parse_int(a, value(), 0, 65535);
    else if (a == "--cert-dir") o.cert_dir = value();
    else if (a == "--allow-origin") o.allow_origins.push_back(value());
    else if (a == "--demo") o.demo = true;
    else if (a == "--demo-password") { o.demo_password = value(); demo_password_given = true; }
    else if (a == "--demo-password-file") demo_password_file = value();
    else if (a == "--test-control") o.test_control_token = value();
    else if (a == "--test-control-file") test_control_file = value();
    else if (a == "--icons-dir") o.icons_dir = value();
    else if (a == "--client-id") o.client_id = value();
    else if (a == "--callback-scheme") o.callback_scheme = value();
    else if (a == "--renew-after") o.renew_after_seconds = parse_int(a, value(), 1, 365 * 86400);
    else if (a == "--session-lifetime") o.session_lifetime_seconds = parse_int(a, value(), 1, 3650 * 86400);
    else if (a == "--code-lifetime") o.code_lifetime_seconds = parse_int(a, value(), 1, 3600);
    else if (a == "--pbkdf2-iterations") o.pbkdf2_iterations = parse_int(a, value(), 1000, 10000000);
    else if (a == "--no-sync") o.sync = false;
    else if (a == "--no-registration") o.registration = false;
    else if (a == "--verbose") o.verbose = true;
    else throw std::invalid_argument("Unbekannte Option: " + a + " (siehe --help)");
  }
  // A password on the command line wins, and the file is then not even opened. The flag records
  // that the option was given, so an explicit empty password is not replaced from elsewhere and
  // fails the check below.
  if (!demo_password_given && !demo_password_file.empty())
    o.demo_password = read_secret_file("--demo-password-file", demo_password_file);
  if (o.test_control_token.empty() && !test_control_file.empty())
    o.test_control_token = read_secret_file("--test-control-file", test_control_file);
  // Last resort after --test-control and the token file. This chain tests for an empty token, so a
  // file with an empty first line also falls through to the environment.
  if (o.test_control_token.empty())
    if (const char *env = std::getenv("KESTO_TEST_CONTROL_TOKEN"); env && *env) o.test_control_token = env;
  // Naming a password file rules the environment out, even when the file's first line is empty.
  if (!demo_password_given && demo_password_file.empty())
    if (const char *env = std::getenv("KESTO_DEMO_PASSWORD")) o.demo_password = env;
  // Both password checks apply only with --demo. This one comes first so that a missing password
  // is not reported as one that is too short.
  if (o.demo && o.demo_password.empty())
    throw std::invalid_argument("--demo braucht ein Passwort: --demo-password-file oder KESTO_DEMO_PASSWORD");
  if (o.demo && o.demo_password.size() < 8)
    throw std::invalid_argument("Das Demo-Passwort muss mindestens 8 Zeichen lang sein.");
  // No token at all is accepted; the minimum applies only to a token that was given.
  if (!o.test_control_token.empty() && o.test_control_token.size() < 16)
    throw std::invalid_argument("Teststeuerung: das Token muss mindestens 16 Zeichen lang sein.");
  // "kesto-dev" passes, "kesto:" fails at the colon. The cast is needed because isalnum is
  // undefined for negative char values, which bytes of non-ASCII text can be.
  for (char c : o.callback_scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      throw std::invalid_argument("--callback-scheme: ungültiges Schema");
  // The default is fixed at compile time by the macro; an explicit empty --icons-dir gets it too.
  if (o.icons_dir.empty()) o.icons_dir = KESTO_DEVSERVER_DEFAULT_ICONS;
  return o;
}

} // namespace kds
