// The system-wide hot-key facility: modifier families plus one key, grabbed for the whole desktop.
// It has its own text parser, which decides what it can serve; everything else is a chord for
// the hook. All calls and the handler run on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kesto::platform {

struct SystemHotKey {
  enum : unsigned { Control = 1, Alt = 2, Shift = 4, Super = 8 };
  unsigned modifiers = 0;  // the bits above
  unsigned long key = 0;   // the platform's key symbol
  bool operator==(const SystemHotKey&) const = default;
};

class HotKeyParser {
 public:
  virtual ~HotKeyParser() = default;
  // The hot key a shortcut text stands for, or nothing when the facility cannot serve it.
  virtual std::optional<SystemHotKey> parse(std::string_view text) const = 0;
};

class HotKeys : public HotKeyParser {
 public:
  using Handler = std::function<void(const SystemHotKey&, bool pressed)>;
  // Error texts are German and meant for the user.
  virtual std::optional<std::string> register_hotkey(const SystemHotKey& hotkey) = 0;
  virtual std::optional<std::string> unregister_hotkey(const SystemHotKey& hotkey) = 0;
  virtual bool is_registered(const SystemHotKey& hotkey) const = 0;
  virtual void set_handler(Handler handler) = 0;
};

// The desktop's real facility (X11 key grabs on the root window), or an error text.
struct HotKeysOrError {
  std::unique_ptr<HotKeys> hotkeys;
  std::string error;
};
HotKeysOrError make_system_hotkeys();

}  // namespace kesto::platform
