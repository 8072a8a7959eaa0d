// The constant configuration of the program: who it is, its only window, where its documents
// come from and which server it talks to. Everything here is fixed when the program is built.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kesto::config {

struct Identity {
  std::string_view product;
  std::string_view version;
  std::string_view app_id;  // names the single instance, the preferences folder, the credential
  std::string_view description;
};

struct WindowConfig {
  std::string_view label;
  std::string_view title;
  std::string_view document;  // key of the document table, without the leading "/"
  int width;                  // inner size in logical pixels
  int height;
  bool visible_at_creation;
  bool resizable;
  bool decorations;
  bool focus_on_show;
  std::string_view background;  // "#rrggbb" shown until the page paints: the page's own background
};

struct Endpoints {
  std::string_view api_base;       // e.g. https://127.0.0.1:8443
  std::string_view signin_origin;  // the server's sign-in site, opened in the system browser
};

struct DeepLinkConfig {
  std::string_view scheme;  // callbacks arrive as <scheme>://auth/callback?...
};

// The private origin the documents are served from. The web view never leaves it.
inline constexpr std::string_view kDocumentScheme = "kesto-app";
inline constexpr std::string_view kDocumentHost = "localhost";
inline constexpr std::string_view kDocumentOrigin = "kesto-app://localhost";

const Identity& identity();
const WindowConfig& main_window();
const Endpoints& endpoints();
const DeepLinkConfig& deep_link();

// Whether this build lets the web view open its developer tools (never in release builds).
bool devtools_enabled();
// Whether this build may leave core dumps of itself and its web view (a developer's choice).
bool core_dumps_allowed();
// Whether this build trusts the reference server's own certificate for the configured hosts.
bool trusts_local_server_certificate();

// The hosts among the endpoints for which a development build may trust the reference server's own
// certificate: loopback ones only (localhost, 127.0.0.0/8, ::1), each once. A certificate from a
// local file never vouches for a host on the network.
std::vector<std::string> local_certificate_hosts(const Endpoints& endpoints);

// The origin (scheme://host[:port]) of an absolute URL, or "" when it has none we can use.
std::string origin_of(std::string_view url);
// Whether `uri` is the origin itself or an address under it (origin + "/…"). Compared as written,
// so that nothing a parser would drop (user info, a port, another spelling) passes.
bool is_within_origin(std::string_view uri, std::string_view origin);
// The host of an absolute URL (without port or brackets), or "".
std::string host_of(std::string_view url);

}  // namespace kesto::config
