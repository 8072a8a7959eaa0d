/*
 * Maps a raw key event to one KeyCode: keypad position first, then generic modifiers, then the
 * plain virtual key.
 */
#include "keys/key_codes.h"

namespace kesto::keys {

KeyCode key_code_of_event(std::uint16_t vk, std::uint16_t scan, bool extended) {
  if (scan == 0x1C && extended) return kKeypadEnter;
  // The separate navigation keys share these scan codes but arrive extended, so only unextended
  // events get a keypad code: 0x47 gives 0x147.
  if (!extended) {
    switch (scan) {
      case 0x47:
      case 0x48:
      case 0x49:
      case 0x4B:
      case 0x4C:
      case 0x4D:
      case 0x4F:
      case 0x50:
      case 0x51:
      case 0x52:
      case 0x53:
        return static_cast<KeyCode>(kKeypadBase + scan);
      default:
        break;
    }
  }
  switch (vk) {
    case 0x10:
      return scan == 0x36 ? kShiftRight : kShiftLeft;  // VK_SHIFT
    case 0x11:
      return extended ? kControlRight : kControlLeft;  // VK_CONTROL
    case 0x12:
      return extended ? kAltRight : kAltLeft;  // VK_MENU
    default:
      return vk;
  }
}

}  // namespace kesto::keys
