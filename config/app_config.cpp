/*
 * Hands out the settings fixed at build time and answers questions about URLs. The settings are
 * constexpr statics, so the returned references stay valid for the whole run. Most URL helpers
 * work on the result of parse_url and so see lower-case hosts without brackets, whereas
 * is_within_origin compares raw text.
 */
#include "config/app_config.h"

#include <algorithm>

#include "config/url.h"
#include "kesto/build_values.h"

namespace kesto::config {

const Identity& identity() {
  static constexpr Identity kIdentity{
      .product = "kesto",
      .version = KESTO_BUILD_VERSION,
      .app_id = KESTO_BUILD_APP_ID,
      .description = "Kesto for Windows and Android",
  };
  return kIdentity;
}

const WindowConfig& main_window() {
  // Placed by the window manager (no position, not centred), no size limits, decorated.
  static constexpr WindowConfig kMain{
      .label = "main",
      .title = "Kesto",
      .document = "index.html",
      .width = 1200,
      .height = 800,
      .visible_at_creation = false,
      .resizable = true,
      .decorations = true,
      .focus_on_show = true,
      .background = "#111113",
  };
  return kMain;
}

const Endpoints& endpoints() {
  static constexpr Endpoints kEndpoints{KESTO_BUILD_API_BASE, KESTO_BUILD_SIGNIN_ORIGIN};
  return kEndpoints;
}

const DeepLinkConfig& deep_link() {
  static constexpr DeepLinkConfig kDeepLink{KESTO_BUILD_CALLBACK_SCHEME};
  return kDeepLink;
}

bool devtools_enabled() {
  return KESTO_DEVTOOLS;
}
bool core_dumps_allowed() {
  return KESTO_CORE_DUMPS;
}
bool trusts_local_server_certificate() {
  return KESTO_DEV_TRUST_LOCAL_CERT;
}

namespace {

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 written as four decimal parts.
  if (!host.starts_with("127.")) return false;
  int parts = 2, digits = 0;  // "127" and the one being read
  for (char c : host.substr(4)) {
    if (c == '.') {
      if (digits == 0) return false;
      ++parts;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 3) {
      ++digits;
    } else {
      return false;
    }
  }
  // The digit test refuses a trailing dot, as in "127.0.0.", where the last part is empty.
  return parts == 4 && digits > 0;
}

}  // namespace

std::vector<std::string> local_certificate_hosts(const Endpoints& endpoints) {
  std::vector<std::string> hosts;
  for (auto url : {endpoints.api_base, endpoints.signin_origin}) {
    auto parsed = parse_url(url);
    if (!parsed || parsed->has_userinfo || !is_loopback_host(parsed->host)) continue;
    if (std::find(hosts.begin(), hosts.end(), parsed->host) == hosts.end())
      hosts.push_back(parsed->host);
  }
  return hosts;
}

std::string origin_of(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed || parsed->host.empty()) return {};
  std::string out = parsed->scheme + "://" + parsed->host;
  if (parsed->host.find(':') != std::string::npos)
    out = parsed->scheme + "://[" + parsed->host + "]";
  if (!parsed->port.empty()) out += ":" + parsed->port;
  return out;
}

bool is_within_origin(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

std::string host_of(std::string_view url) {
  auto parsed = parse_url(url);
  return parsed ? parsed->host : std::string{};
}

}  // namespace kesto::config
