// The URL readers: the strict URL parser, the origin and host of a URL (the web view's sender
// and navigation checks compare them), the open-URL permission and the callback link of a start.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "config/permissions.h"
#include "config/url.h"
#include "fuzz_check.h"
#include "host/launch.h"

using namespace kesto;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const config::Endpoints endpoints{"https://127.0.0.1:8443", "https://localhost:8444"};

  auto url = config::parse_url(text);
  const std::string origin = config::origin_of(text);
  const std::string host = config::host_of(text);
  if (!url) {
    FUZZ_CHECK(origin.empty() && host.empty());
  } else {
    FUZZ_CHECK(host == url->host);
    (void)config::effective_port(*url);
  }
  // The private document origin comes only from URLs on it: the sender and navigation checks
  // compare origins.
  if (origin == config::kDocumentOrigin) {
    const std::string l = lower(text);
    FUZZ_CHECK(l.starts_with("kesto-app://"));
    std::string_view authority = std::string_view(l).substr(12);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    authority.remove_prefix(
        authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
    FUZZ_CHECK(authority == "localhost" || authority == "localhost:");
  }

  if (config::open_url_allowed(text, endpoints)) {
    FUZZ_CHECK(lower(text).starts_with("https://"));
    FUZZ_CHECK(host == "localhost");
    FUZZ_CHECK(text.find('@') == std::string_view::npos || text.find('@') > text.find('/', 8));
  }

  auto link = host::callback_link({"/usr/bin/kesto", std::string(text)}, "kesto");
  if (link) {
    FUZZ_CHECK(*link == text);
    FUZZ_CHECK(lower(text).starts_with("kesto:"));
  }
  FUZZ_CHECK(!host::callback_link({"/usr/bin/kesto", std::string(text), "--background"}, "kesto"));
  return 0;
}
