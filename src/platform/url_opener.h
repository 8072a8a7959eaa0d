// Opens an address in the user's default browser (or mail or phone program).
#pragma once

#include <string>

namespace kesto::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // False when no program could be started for it.
  virtual bool open(const std::string& url) = 0;
};

}  // namespace kesto::platform
