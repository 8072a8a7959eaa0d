#include "config/app_config.h"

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
bool trusts_local_server_certificate() {
  return KESTO_DEV_TRUST_LOCAL_CERT;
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

std::string host_of(std::string_view url) {
  auto parsed = parse_url(url);
  return parsed ? parsed->host : std::string{};
}

}  // namespace kesto::config
