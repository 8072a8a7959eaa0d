/*
 * Splits an absolute URL into its parts from left to right, returning nullopt at the first thing
 * it will not accept. Each cut narrows the text for the next: scheme, then authority, then user
 * info, then host and port. The order matters, since "@" and ":" mean something different outside
 * the authority.
 */
#include "config/url.h"

#include <algorithm>
#include <cctype>

namespace kesto::config {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (unsigned char c : scheme) {
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  Url url;
  url.scheme = lower(scheme);
  std::string_view rest = text.substr(colon + 1);
  // Without "//" there is no host: "localhost:8443" reads as scheme "localhost" with the rest
  // "8443".
  if (!rest.starts_with("//")) {
    url.path_and_rest = std::string(rest);
    return url;
  }
  url.has_authority = true;
  rest.remove_prefix(2);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  url.path_and_rest = end == std::string_view::npos ? "" : std::string(rest.substr(end));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.has_userinfo = true;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  // Colons inside brackets belong to the address, so "[::1]:8443" gives host "::1" and port
  // "8443".
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto pc = authority.rfind(':'); pc != std::string_view::npos) {
    host = authority.substr(0, pc);
    port = authority.substr(pc + 1);
  }
  // An empty port passes, so "host:" reads the same as "host".
  if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  url.host = lower(host);
  url.port = std::string(port);
  return url;
}

std::string effective_port(const Url& url) {
  if (!url.port.empty()) {
    // Leading zeros go, so "0443" equals "443"; a port of zeros only becomes "0".
    auto digits = url.port.find_first_not_of('0');
    return digits == std::string::npos ? "0" : url.port.substr(digits);
  }
  if (url.scheme == "https") return "443";
  if (url.scheme == "http") return "80";
  return "";
}

}  // namespace kesto::config
