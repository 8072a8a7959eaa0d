/*
 * Turns shortcut tokens into key codes and strips Unicode white space from around a text.
 * key_code_of_token folds ASCII letters to upper case, then tries the VK form, a single character,
 * the KEY and DIGIT forms, the F keys and finally the name table. A form that does not fit falls
 * through to the next, and a token that fits none yields nothing. No state is kept between calls,
 * and trim_whitespace returns a view into its argument, so the caller's text must outlive the
 * result.
 */
#include "keys/key_text.h"

#include <string>

namespace kesto::keys {

namespace {

// Length of the UTF-8 white-space character at the start of s, or 0.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  // Plain char may be signed, and then bytes from 0x80 up would never equal constants such as
  // 0xC2; hence the cast.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // These are U+0085 and U+00A0. The size is tested before b(1) is read, so a sequence cut off by
  // the end of the text counts as no space.
  if (s.size() >= 2 && c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() >= 3) {
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(1) == 0x80 &&
        ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
      return 3;                                               // U+2000..200A, 2028, 2029, 202F
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Length of the UTF-8 white-space character at the end of s, or 0.
std::size_t trailing_space(std::string_view s) {
  // A tail counts only if one space character fills it exactly. For a text ending in E3 80 80, the
  // tails 80 and 80 80 start no space, so the match comes at n = 3.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    std::string_view tail = s.substr(s.size() - n);
    if (leading_space(tail) == n) return n;
  }
  return 0;
}

struct Name {
  std::string_view name;
  KeyCode code;
};

// Names must be upper case, because the token is folded before it is compared. The keypad digits
// carry the position codes key_code_of_event produces, so NUMPAD7 is 0x100 + 0x47 = 0x147, while
// NUMPADADD and the other operators keep their virtual keys.
constexpr Name kNames[] = {
    {"CONTROL", kFamilyControl},
    {"CTRL", kFamilyControl},
    {"CMDORCTRL", kFamilyControl},
    {"COMMANDORCONTROL", kFamilyControl},
    {"ALT", kFamilyAlt},
    {"SHIFT", kFamilyShift},
    {"SUPER", kFamilyWin},
    {"META", kFamilyWin},
    {"WIN", kFamilyWin},
    {"WINDOWS", kFamilyWin},
    {"COMMAND", kFamilyWin},
    {"CONTROLLEFT", 162},
    {"CTRLLEFT", 162},
    {"CONTROLRIGHT", 163},
    {"CTRLRIGHT", 163},
    {"ALTLEFT", 164},
    {"ALTRIGHT", 165},
    {"ALTGRAPH", 165},
    {"SHIFTLEFT", 160},
    {"SHIFTRIGHT", 161},
    {"METALEFT", 91},
    {"METARIGHT", 92},
    {"ESCAPE", 27},
    {"ESC", 27},
    {"ENTER", 13},
    {"TAB", 9},
    {"SPACE", 32},
    {"BACKSPACE", 8},
    {"INSERT", 45},
    {"DELETE", 46},
    {"DEL", 46},
    {"HOME", 36},
    {"END", 35},
    {"PAGEUP", 33},
    {"PAGEDOWN", 34},
    {"ARROWLEFT", 37},
    {"LEFT", 37},
    {"ARROWUP", 38},
    {"UP", 38},
    {"ARROWRIGHT", 39},
    {"RIGHT", 39},
    {"ARROWDOWN", 40},
    {"DOWN", 40},
    {"CAPSLOCK", 20},
    {"NUMLOCK", 144},
    {"SCROLLLOCK", 145},
    {"PAUSE", 19},
    {"PRINTSCREEN", 44},
    {"CONTEXTMENU", 93},
    {"SEMICOLON", 186},
    {"EQUAL", 187},
    {"COMMA", 188},
    {"MINUS", 189},
    {"PERIOD", 190},
    {"SLASH", 191},
    {"BACKQUOTE", 192},
    {"BRACKETLEFT", 219},
    {"BACKSLASH", 220},
    {"BRACKETRIGHT", 221},
    {"QUOTE", 222},
    {"INTLBACKSLASH", 226},
    {"NUMPAD0", 0x152},
    {"NUMPAD1", 0x14F},
    {"NUMPAD2", 0x150},
    {"NUMPAD3", 0x151},
    {"NUMPAD4", 0x14B},
    {"NUMPAD5", 0x14C},
    {"NUMPAD6", 0x14D},
    {"NUMPAD7", 0x147},
    {"NUMPAD8", 0x148},
    {"NUMPAD9", 0x149},
    {"NUMPADDECIMAL", 0x153},
    {"NUMPADENTER", kKeypadEnter},
    {"NUMPADADD", 107},
    {"NUMPADSUBTRACT", 109},
    {"NUMPADMULTIPLY", 106},
    {"NUMPADDIVIDE", 111},
    {"BROWSERBACK", 166},
    {"BROWSERFORWARD", 167},
    {"BROWSERREFRESH", 168},
    {"BROWSERSTOP", 169},
    {"BROWSERSEARCH", 170},
    {"BROWSERFAVORITES", 171},
    {"BROWSERHOME", 172},
    {"AUDIOVOLUMEMUTE", 173},
    {"AUDIOVOLUMEDOWN", 174},
    {"AUDIOVOLUMEUP", 175},
    {"MEDIATRACKNEXT", 176},
    {"MEDIATRACKPREVIOUS", 177},
    {"MEDIASTOP", 178},
    {"MEDIAPLAYPAUSE", 179},
};

// Lower-case letters are left out because the callers pass text that is already folded.
constexpr bool is_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// substr stops at the end of s, so a text shorter than the prefix compares unequal instead of
// reading past its end.
bool has_prefix(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::optional<KeyCode> key_code_of_token(std::string_view token) {
  // Names are at most 18 letters; anything longer cannot match a name, and the numeric forms
  // below only ever need a handful of characters beyond leading zeros.
  if (token.empty() || token.size() > 300) return std::nullopt;
  std::string up(token);
  // Folding only a..z by hand keeps the result independent of the locale and leaves UTF-8 bytes as
  // they are.
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::string_view t = up;

  // 1. VK followed by a hexadecimal number 1..255.
  if (has_prefix(t, "VK") && t.size() > 2) {
    unsigned value = 0;
    bool ok = true;
    for (char c : t.substr(2)) {
      int h = hex_value(c);
      if (h < 0) {
        ok = false;
        break;
      }
      value = value * 16 + static_cast<unsigned>(h);
      // Checking after each digit keeps value from overflowing however long the token is, yet
      // allows leading zeros: VK0041 ends at 65, while VK100 reaches 256 and is dropped.
      if (value > 255) {
        ok = false;
        break;
      }
    }
    if (ok && value >= 1) {
      // The generic modifier keys become families, so VK10 means the same as SHIFT, whereas VKA0
      // stays 160, the left Shift key.
      if (value == 0x10) return kFamilyShift;
      if (value == 0x11) return kFamilyControl;
      if (value == 0x12) return kFamilyAlt;
      return static_cast<KeyCode>(value);
    }
  }
  // 2. A single letter or digit.
  if (t.size() == 1 && is_alnum(t[0])) return static_cast<KeyCode>(t[0]);
  // 3. KEY + letter or digit.
  if (t.size() == 4 && has_prefix(t, "KEY") && is_alnum(t[3])) return static_cast<KeyCode>(t[3]);
  // 4. DIGIT + digit.
  if (t.size() == 6 && has_prefix(t, "DIGIT") && is_digit(t[5])) return static_cast<KeyCode>(t[5]);
  // 5. F1..F24.
  if (t.size() >= 2 && t[0] == 'F') {
    unsigned value = 0;
    bool ok = true;
    for (char c : t.substr(1)) {
      if (!is_digit(c)) {
        ok = false;
        break;
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 24) {
        ok = false;
        break;
      }
    }
    // F1 gives 112 and F24 gives 135. F0 and F25 are rejected here and then match no name either.
    if (ok && value >= 1) return static_cast<KeyCode>(112 + value - 1);
  }
  // 6. Names.
  for (const Name& n : kNames)
    if (n.name == t) return n.code;
  return std::nullopt;
}

}  // namespace kesto::keys
