// Where the chord hook's key events come from: a source that watches every key press and
// release on the desktop (it never consumes one) and answers whether a key is held right now.
// It lives on the hook thread: open, run and is_key_down are called there only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kesto::platform {

// One key event in the hook's vocabulary: Windows virtual key, PC scan code and extended flag.
struct KeyEvent {
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  bool extended = false;
  bool down = false;
};

class KeyState {
 public:
  virtual ~KeyState() = default;
  // Whether a key with this virtual-key code is held at the moment. A source whose answer may be
  // ahead of the event being handled says held: the events still to come report the release.
  virtual bool is_key_down(std::uint16_t vk) = 0;
};

class KeySource : public KeyState {
 public:
  // Connects and starts watching; an error text when that is impossible.
  virtual std::optional<std::string> open() = 0;
  // Delivers key events to the sink until the connection ends.
  virtual void run(const std::function<void(const KeyEvent&)>& sink) = 0;
  // Stops watching (used when nobody waits for the source any more).
  virtual void close() = 0;
};

using KeySourceFactory = std::function<std::unique_ptr<KeySource>()>;

// The desktop's real key source (XInput2 raw key events on its own X connection).
std::unique_ptr<KeySource> make_desktop_key_source();

}  // namespace kesto::platform
