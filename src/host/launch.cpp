#include "host/launch.h"

#include <algorithm>

#include "config/url.h"

namespace kesto::host {

bool has_background_flag(const std::vector<std::string>& argv) {
  return argv.size() > 1 && std::find(argv.begin() + 1, argv.end(), "--background") != argv.end();
}

std::optional<std::string> callback_link(const std::vector<std::string>& argv,
                                         std::string_view scheme) {
  if (argv.size() != 2) return std::nullopt;
  auto url = config::parse_url(argv[1]);
  if (!url || url->scheme != scheme) return std::nullopt;
  return argv[1];
}

}  // namespace kesto::host
