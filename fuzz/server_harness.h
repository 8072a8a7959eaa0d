// The reference server without a network: its two listeners, set up as the server sets them up,
// take whole HTTP requests from memory and give back the raw answer. The database is in memory,
// seeded with the demo account (passwords hashed with one round, so the fuzzer stays fast), and
// is built anew every few thousand requests so that it does not grow without bound.
#pragma once

#include <string>
#include <string_view>

namespace kds::fuzz {

struct Answer {
  int status = 0;  // 0 when the answer is not an HTTP response
  std::string headers;
  std::string body;
};

enum class Listener { Api, Signin };

// One request through the listener, as the HTTP library reads it from a connection.
Answer send(Listener listener, std::string_view request);

// The demo account's session on the API: its bearer token and CSRF token.
struct Credentials {
  std::string token, csrf;
};
const Credentials& demo_session();

// Counts a fuzzer run; every few thousand the server starts over with a fresh database.
void next_run();

// Percent-encodes the bytes that cannot stand in a request target as they are.
std::string target_escape(std::string_view text);

}  // namespace kds::fuzz
