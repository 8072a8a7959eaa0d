// Translation of X key codes into the hook's Windows vocabulary: virtual key (from the key's
// keysym), PC scan code and extended flag (from the evdev code = X key code − 8).
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <bitset>
#include <cstdint>

#include "platform/key_source.h"

namespace kesto::platform::x11 {

// The virtual-key code of a keysym, or 0 when it has none.
std::uint16_t vk_of_keysym(KeySym sym);
// The keysym a virtual key stands for in a hot key (the reverse of the above), or NoSymbol.
KeySym keysym_of_vk(std::uint16_t vk);
// The same on the display's current keyboard layout: the first keysym of the key whose events
// carry this virtual key, so that a hot key grabs the key the hook would report; else the above.
KeySym keysym_of_vk(Display* display, std::uint16_t vk);

struct ScanCode {
  std::uint16_t scan = 0;
  bool extended = false;
};
// The PC scan code and extended flag of an evdev key code.
ScanCode scan_of_evdev(unsigned evdev);

// The translation of all key codes of one X keyboard mapping.
class Keymap {
 public:
  void load(Display* display);
  // `numlock` picks the keypad's digit keys over its navigation keys, as the key's label says.
  KeyEvent event(unsigned keycode, bool down, bool numlock) const;
  // The X key codes whose events carry the given hook key code (below 256).
  const std::bitset<256>& keycodes_of(std::uint16_t hook_code) const {
    return by_code_[hook_code & 0xFF];
  }

 private:
  std::array<KeyEvent, 256> events_{};
  std::array<std::uint16_t, 256> numlock_vk_{};  // keypad keys: the virtual key with NumLock on
  std::array<std::bitset<256>, 256> by_code_{};
};

}  // namespace kesto::platform::x11
