// The system clipboard, for copying values the user asked to copy.
#pragma once

#include <string>

namespace kesto::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual bool write_text(const std::string& text) = 0;
};

}  // namespace kesto::platform
