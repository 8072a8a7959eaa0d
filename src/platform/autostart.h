// Starting the program when the user logs in: one entry that runs this program with fixed
// arguments. Every operation can fail with a German error text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kesto::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // true/false, or the error text.
  virtual std::variant<bool, std::string> is_enabled() = 0;
  virtual std::optional<std::string> enable() = 0;
  virtual std::optional<std::string> disable() = 0;
};

// The desktop's real facility (an XDG autostart entry "<name>.desktop" in the user's autostart
// folder), running this program with the given arguments.
std::unique_ptr<Autostart> make_autostart(std::string name, std::vector<std::string> arguments);

}  // namespace kesto::platform
