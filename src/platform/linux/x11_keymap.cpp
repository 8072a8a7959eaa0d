#include "platform/linux/x11_keymap.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "keys/key_codes.h"

namespace kesto::platform::x11 {

namespace {

struct SymVk {
  KeySym sym;
  std::uint16_t vk;
};

// Named keys. Letters, digits and F-keys are computed below.
constexpr SymVk kSymbols[] = {
    {XK_BackSpace, 8},
    {XK_Tab, 9},
    {XK_ISO_Left_Tab, 9},
    {XK_Return, 13},
    {XK_KP_Enter, 13},
    {XK_Pause, 19},
    {XK_Caps_Lock, 20},
    {XK_Escape, 27},
    {XK_space, 32},
    {XK_Prior, 33},
    {XK_Next, 34},
    {XK_End, 35},
    {XK_Home, 36},
    {XK_Left, 37},
    {XK_Up, 38},
    {XK_Right, 39},
    {XK_Down, 40},
    {XK_Print, 44},
    {XK_Insert, 45},
    {XK_Delete, 46},
    {XK_Super_L, 91},
    {XK_Super_R, 92},
    {XK_Meta_L, 91},
    {XK_Meta_R, 92},
    {XK_Menu, 93},
    {XK_KP_0, 0x60},
    {XK_KP_1, 0x61},
    {XK_KP_2, 0x62},
    {XK_KP_3, 0x63},
    {XK_KP_4, 0x64},
    {XK_KP_5, 0x65},
    {XK_KP_6, 0x66},
    {XK_KP_7, 0x67},
    {XK_KP_8, 0x68},
    {XK_KP_9, 0x69},
    {XK_KP_Multiply, 106},
    {XK_KP_Add, 107},
    {XK_KP_Separator, 108},
    {XK_KP_Subtract, 109},
    {XK_KP_Decimal, 110},
    {XK_KP_Divide, 111},
    // The keypad with NumLock off: Windows reports the navigation keys.
    {XK_KP_Insert, 45},
    {XK_KP_Delete, 46},
    {XK_KP_End, 35},
    {XK_KP_Down, 40},
    {XK_KP_Next, 34},
    {XK_KP_Left, 37},
    {XK_KP_Begin, 12},
    {XK_KP_Right, 39},
    {XK_KP_Home, 36},
    {XK_KP_Up, 38},
    {XK_KP_Prior, 33},
    {XK_Num_Lock, 144},
    {XK_Scroll_Lock, 145},
    {XK_Shift_L, 160},
    {XK_Shift_R, 161},
    {XK_Control_L, 162},
    {XK_Control_R, 163},
    {XK_Alt_L, 164},
    {XK_Alt_R, 165},
    {XK_ISO_Level3_Shift, 165},
    {XK_Mode_switch, 165},
    {XF86XK_Back, 166},
    {XF86XK_Forward, 167},
    {XF86XK_Refresh, 168},
    {XF86XK_Stop, 169},
    {XF86XK_Search, 170},
    {XF86XK_Favorites, 171},
    {XF86XK_HomePage, 172},
    {XF86XK_AudioMute, 173},
    {XF86XK_AudioLowerVolume, 174},
    {XF86XK_AudioRaiseVolume, 175},
    {XF86XK_AudioNext, 176},
    {XF86XK_AudioPrev, 177},
    {XF86XK_AudioStop, 178},
    {XF86XK_AudioPlay, 179},
    {XK_semicolon, 186},
    {XK_equal, 187},
    {XK_comma, 188},
    {XK_minus, 189},
    {XK_period, 190},
    {XK_slash, 191},
    {XK_grave, 192},
    {XK_bracketleft, 219},
    {XK_backslash, 220},
    {XK_bracketright, 221},
    {XK_apostrophe, 222},
    {XK_less, 226},
    // Keys that other layouts put in those places, with the virtual keys Windows gives them there
    // (German: ß Ü + Ö Ä # ^ ´). After the keys above, so that a virtual key's own keysym stays the
    // first; without these, ß would fall back to its position and share VK_OEM_MINUS with "-".
    {XK_ssharp, 219},
    {XK_udiaeresis, 186},
    {XK_plus, 187},
    {XK_odiaeresis, 192},
    {XK_adiaeresis, 222},
    {XK_numbersign, 191},
    {XK_dead_circumflex, 220},
    {XK_dead_acute, 221},
};

// Keys whose keysym names no virtual key (umlauts, dead keys of other layouts) get the virtual
// key of their position on a US keyboard, as Windows' own OEM keys do.
std::uint16_t vk_of_position(unsigned evdev) {
  switch (evdev) {
    case 12:
      return 189;  // minus
    case 13:
      return 187;  // equal
    case 26:
      return 219;  // bracket left
    case 27:
      return 221;  // bracket right
    case 39:
      return 186;  // semicolon
    case 40:
      return 222;  // apostrophe
    case 41:
      return 192;  // grave
    case 43:
      return 220;  // backslash
    case 51:
      return 188;  // comma
    case 52:
      return 190;  // period
    case 53:
      return 191;  // slash
    case 86:
      return 226;  // the 102nd key
    default:
      return 0;
  }
}

}  // namespace

std::uint16_t vk_of_keysym(KeySym sym) {
  if (sym >= XK_a && sym <= XK_z) return static_cast<std::uint16_t>('A' + (sym - XK_a));
  if (sym >= XK_A && sym <= XK_Z) return static_cast<std::uint16_t>(sym);
  if (sym >= XK_0 && sym <= XK_9) return static_cast<std::uint16_t>(sym);
  if (sym >= XK_F1 && sym <= XK_F24) return static_cast<std::uint16_t>(112 + (sym - XK_F1));
  for (const SymVk& e : kSymbols)
    if (e.sym == sym) return e.vk;
  return 0;
}

KeySym keysym_of_vk(std::uint16_t vk) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return vk;
  if (vk >= 112 && vk < 112 + 24) return XK_F1 + (vk - 112);
  // The first entry of a virtual key is its main-block key (Enter, not keypad Enter).
  for (const SymVk& e : kSymbols)
    if (e.vk == vk) return e.sym;
  return NoSymbol;
}

KeySym keysym_of_vk(Display* display, std::uint16_t vk) {
  // The key that carries this virtual key on the current layout, read the way the key events are
  // (its first keysym, else its position): on a German layout VK_OEM_4 is the ß key, not the key
  // whose third level happens to be "[".
  int min_keycode = 8, max_keycode = 255;
  XDisplayKeycodes(display, &min_keycode, &max_keycode);
  for (int keycode = min_keycode; keycode <= max_keycode; ++keycode) {
    KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
    // The keypad's navigation keys share virtual keys with the main block's (End, Home, …): the
    // hot key means the main block's; the keypad's own operators are found below.
    if (sym == NoSymbol || IsKeypadKey(sym)) continue;
    std::uint16_t key_vk = vk_of_keysym(sym);
    if (key_vk == 0) key_vk = vk_of_position(static_cast<unsigned>(keycode - 8));
    if (key_vk == vk) return sym;
  }
  return keysym_of_vk(vk);
}

ScanCode scan_of_evdev(unsigned evdev) {
  switch (evdev) {
    case 96:
      return {0x1C, true};  // keypad Enter
    case 97:
      return {0x1D, true};  // right Control
    case 98:
      return {0x35, true};  // keypad divide
    case 99:
      return {0x37, true};  // print screen
    case 100:
      return {0x38, true};  // right Alt / AltGr
    case 102:
      return {0x47, true};  // Home
    case 103:
      return {0x48, true};  // Up
    case 104:
      return {0x49, true};  // Page Up
    case 105:
      return {0x4B, true};  // Left
    case 106:
      return {0x4D, true};  // Right
    case 107:
      return {0x4F, true};  // End
    case 108:
      return {0x50, true};  // Down
    case 109:
      return {0x51, true};  // Page Down
    case 110:
      return {0x52, true};  // Insert
    case 111:
      return {0x53, true};  // Delete
    case 113:
      return {0x20, true};  // mute
    case 114:
      return {0x2E, true};  // volume down
    case 115:
      return {0x30, true};  // volume up
    case 119:
      return {0x45, false};  // Pause
    case 125:
      return {0x5B, true};  // left Windows key
    case 126:
      return {0x5C, true};  // right Windows key
    case 127:
      return {0x5D, true};  // menu
    case 69:
      return {0x45, true};  // NumLock
    case 158:
      return {0x6A, true};  // browser back
    case 159:
      return {0x69, true};  // browser forward
    case 163:
      return {0x19, true};  // next track
    case 164:
      return {0x22, true};  // play/pause
    case 165:
      return {0x10, true};  // previous track
    case 166:
      return {0x24, true};  // stop
    case 172:
      return {0x32, true};  // browser home
    case 173:
      return {0x67, true};  // browser refresh
    default:
      break;
  }
  // The main block, the keypad and F1..F12 share their numbers with the PC scan codes.
  if (evdev <= 0x58) return {static_cast<std::uint16_t>(evdev), false};
  return {0, false};
}

void Keymap::load(Display* display) {
  for (auto& codes : by_code_) codes.reset();
  for (unsigned keycode = 0; keycode < 256; ++keycode) {
    KeyEvent e;
    if (keycode >= 8) {
      const unsigned evdev = keycode - 8;
      KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
      e.vk = vk_of_keysym(sym);
      if (e.vk == 0) e.vk = vk_of_position(evdev);
      ScanCode sc = scan_of_evdev(evdev);
      e.scan = sc.scan;
      e.extended = sc.extended;
      const keys::KeyCode code = keys::key_code_of_event(e.vk, e.scan, e.extended);
      if (e.vk != 0 && code < 256) by_code_[code].set(keycode);
      numlock_vk_[keycode] = 0;
      if (IsKeypadKey(sym)) {
        KeySym shifted = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 1);
        if (IsKeypadKey(shifted) && shifted != sym) {
          numlock_vk_[keycode] = vk_of_keysym(shifted);
          const keys::KeyCode alt =
              keys::key_code_of_event(numlock_vk_[keycode], e.scan, e.extended);
          if (numlock_vk_[keycode] != 0 && alt < 256) by_code_[alt].set(keycode);
        }
      }
    }
    events_[keycode] = e;
  }
}

KeyEvent Keymap::event(unsigned keycode, bool down, bool numlock) const {
  KeyEvent e = events_[keycode & 0xFF];
  if (numlock && numlock_vk_[keycode & 0xFF] != 0) e.vk = numlock_vk_[keycode & 0xFF];
  e.down = down;
  return e;
}

}  // namespace kesto::platform::x11
