/*
 * Checks how a shortcut text is parsed into one of four outcomes: no shortcut, a system hot key, a
 * chord for the keyboard hook, or an error. parse_shortcut gets a platform parser as its second
 * argument, and that parser has a say in whether a valid shortcut becomes a hot key or a chord.
 * The table runs with the fake platform; a second test uses a parser that refuses everything.
 * Results are compared as text, so a failure shows both outcomes in readable form.
 */
#include <gtest/gtest.h>

#include "desktop/shortcut.h"
#include "desktop_fakes.h"

namespace kesto::desktop {
namespace {

using keys::Chord;
using platform::SystemHotKey;
using testing::FakeHotKeys;

constexpr unsigned C = SystemHotKey::Control, A = SystemHotKey::Alt, S = SystemHotKey::Shift,
                   W = SystemHotKey::Super;

struct Case {
  std::string text;
  ParsedShortcut expected;
};

// Turns each outcome into a distinct text. The order matters: chord_of is dereferenced without a
// check, which holds only because the other three alternatives have been ruled out before.
std::string describe(const ParsedShortcut& p) {
  if (std::holds_alternative<std::monostate>(p)) return "none";
  if (auto* e = error_of(p)) return "error: " + e->message;
  if (auto* hk = system_hotkey_of(p))
    return "hotkey mods=" + std::to_string(hk->modifiers) + " key=" + std::to_string(hk->key);
  std::string out = "chord";
  for (auto c : *chord_of(p)) out += " " + std::to_string(c);
  return out;
}

ShortcutError err(std::string_view m, std::string_view tail = {}) {
  return ShortcutError{std::string(m) + std::string(tail)};
}

TEST(ParseShortcut, Table) {
  // 8 + 240 + 4 + 5 characters make 257, one more than is accepted. The last table row cuts off
  // one trailing blank and parses normally with 256.
  const std::string long_text = "Control+" + std::string(240, ' ') + "KeyV" + std::string(5, ' ');
  // Errors have an order that the rows fix: "Control+Ctrl+KeyV+Hyper" reports the duplicate
  // although Hyper is unknown as well. Numbers after VK are hexadecimal, so VK1B gives 27, and
  // VK11 means the same as Control. Modifiers with a side, such as ControlLeft, lead to a chord.
  const Case cases[] = {
      // Empty and blank texts: no shortcut.
      {"", std::monostate{}},
      {"   \t ", std::monostate{}},
      {"\u00a0\u3000", std::monostate{}},
      // Forms.
      {"Control+Shift+KeyV", SystemHotKey{C | S, 'V'}},
      {"  shift + control + keyv ", SystemHotKey{C | S, 'V'}},
      {"CmdOrCtrl+CommandOrControl+v", err(kMsgDuplicate)},
      {"Control+KeyF+KeyV", Chord{0x200, 'F', 'V'}},
      {"ControlLeft+KeyV", Chord{162, 'V'}},
      {"Control+Numpad1", Chord{0x200, 0x14F}},
      {"NumpadEnter", Chord{0x11C}},
      {"Control+VK1B", Chord{0x200, 27}},
      {"VK11+KeyV", Chord{0x200, 'V'}},
      {"VK010+VK0012+VK0056", Chord{0x201, 0x202, 'V'}},
      {"Super+Digit4", SystemHotKey{W, '4'}},
      {"Alt+F4", SystemHotKey{A, 115}},
      {"Control+Shift+Escape", SystemHotKey{C | S, 27}},
      {"F24", SystemHotKey{0, 135}},
      {"AltGraph+MediaPlayPause", Chord{165, 179}},
      {"MetaRight+BracketLeft+Quote", Chord{92, 219, 222}},
      {"ShiftLeft+ShiftRight+Space", Chord{160, 161, 32}},
      // Unknown keys, with the piece as written.
      {"F25", err(kMsgUnknownKey, "F25")},
      {"F0", err(kMsgUnknownKey, "F0")},
      {"VK0", err(kMsgUnknownKey, "VK0")},
      {"VK100", err(kMsgUnknownKey, "VK100")},
      {"Control++KeyV", err(kMsgUnknownKey)},
      {"Control+ Hyper +KeyV", err(kMsgUnknownKey, "Hyper")},
      {"Strg+ö", err(kMsgUnknownKey, "Strg")},
      {"Control+Ctrl+KeyV+Hyper", err(kMsgDuplicate)},
      // Duplicates, counts, mixtures.
      {"Control+Ctrl+KeyV", err(kMsgDuplicate)},
      {"KeyA+A", err(kMsgDuplicate)},
      {"Shift+ShiftLeft", err(kMsgKeyCount)},
      {"Control+Shift", err(kMsgKeyCount)},
      {"Control+KeyA+KeyB+KeyC", err(kMsgKeyCount)},
      {"Control+ControlLeft+KeyV", err(kMsgMixed)},
      {"Shift+ShiftLeft+KeyV", err(kMsgMixed)},
      // Reserved by the system.
      {"Control+Alt+Delete", err(kMsgReserved)},
      {"ControlRight+AltLeft+Del", err(kMsgReserved)},
      {"Win+KeyL", err(kMsgReserved)},
      {"MetaLeft+L", err(kMsgReserved)},
      {"Alt+Tab", err(kMsgReserved)},
      {"AltRight+Tab+KeyQ", err(kMsgReserved)},
      // Key sequences and length.
      {"Control+KeyK, Control+KeyV", err(kMsgKeySequence)},
      {",", err(kMsgKeySequence)},
      {long_text, err(kMsgKeySequence)},
      {long_text.substr(0, 256), SystemHotKey{C, 'V'}},
  };
  FakeHotKeys platform;
  ASSERT_EQ(long_text.size(), 257u);
  for (const Case& c : cases) {
    ParsedShortcut got = parse_shortcut(c.text, platform);
    EXPECT_EQ(describe(got), describe(c.expected)) << "text: \"" << c.text << "\"";
  }
}

TEST(ParseShortcut, PlatformRefusalMakesAChord) {
  // A facility that serves nothing: every valid shortcut goes to the hook.
  struct Refusing : platform::HotKeyParser {
    // An empty optional means that the platform does not take the combination. It is not an error,
    // so the same text that gives a hot key in the table above becomes a chord.
    std::optional<SystemHotKey> parse(std::string_view) const override { return std::nullopt; }
  } refusing;
  EXPECT_EQ(describe(parse_shortcut("Control+Shift+KeyV", refusing)),
            describe(Chord{0x200, 0x202, 'V'}));
}

}  // namespace
}  // namespace kesto::desktop
