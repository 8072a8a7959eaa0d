// A small, strict reader of absolute URLs, enough to compare origins. It refuses what a lenient
// parser would reinterpret (white space, control characters, backslashes), so a comparison made on
// its result cannot be fooled by a URL that a browser reads differently.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kesto::config {

struct Url {
  std::string scheme;  // lower case, without ":"
  bool has_authority = false;
  bool has_userinfo = false;
  std::string host;           // lower case; IPv6 without brackets
  std::string port;           // digits as written, "" when absent
  std::string path_and_rest;  // everything from the first "/", "?" or "#" after the authority
};

std::optional<Url> parse_url(std::string_view text);

// The port the URL really uses: its explicit one, or the scheme's default (http 80, https 443).
std::string effective_port(const Url& url);

}  // namespace kesto::config
