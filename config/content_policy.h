// The Content-Security-Policy the document server sends with every HTML document.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"

namespace kesto::config {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// The policy directive by directive. `script_hashes` are the hash sources ('sha256-…') of the
// scripts the bridge injects; they join script-src.
std::vector<Directive> content_policy(const Endpoints& endpoints,
                                      std::span<const std::string_view> script_hashes);

// The header value: "name source source; name source; …".
std::string content_policy_text(const Endpoints& endpoints,
                                std::span<const std::string_view> script_hashes);

}  // namespace kesto::config
