#include "config/content_policy.h"

namespace kesto::config {

namespace {

std::string without_trailing_slash(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

}  // namespace

std::vector<Directive> content_policy(const Endpoints& endpoints,
                                      std::span<const std::string_view> script_hashes) {
  const std::string api_origin = origin_of(endpoints.api_base);

  Directive script_src{"script-src", {"'self'"}};
  for (auto hash : script_hashes) script_src.sources.emplace_back(hash);

  return {
      {"default-src", {"'self'"}},
      std::move(script_src),
      {"style-src", {"'self'", "'unsafe-inline'"}},
      // Entry icons may come from the server's published icon set.
      {"img-src",
       {"'self'", "data:", without_trailing_slash(endpoints.api_base) + "/icons/media/"}},
      // The bridge needs no address here: it talks through the web view's own script message
      // channel, which is no network request and so not subject to connect-src.
      {"connect-src", {"'self'", api_origin}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"frame-src", {"'none'"}},
      {"form-action", {"'none'"}},
  };
}

std::string content_policy_text(const Endpoints& endpoints,
                                std::span<const std::string_view> script_hashes) {
  std::string text;
  for (const auto& directive : content_policy(endpoints, script_hashes)) {
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const auto& source : directive.sources) text += " " + source;
  }
  return text;
}

}  // namespace kesto::config
