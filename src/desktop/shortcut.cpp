/*
 * Parses a shortcut in stages: the text is split at plus signs into a set of key codes, the set is
 * checked as a whole, and the platform's parser may then claim the text as a system hot key. What
 * it declines, or is not asked about, becomes a chord. The first failed check decides the error.
 */
#include "desktop/shortcut.h"

#include "keys/key_text.h"

namespace kesto::desktop {

using keys::KeyCode;

ParsedShortcut parse_shortcut(std::string_view text,
                              const platform::HotKeyParser& platform_parser) {
  std::string_view trimmed = keys::trim_whitespace(text);
  if (trimmed.empty()) return std::monostate{};
  // Measures the untrimmed text, so surrounding blanks count towards the limit.
  if (text.size() > 256 || text.find(',') != std::string_view::npos)
    return ShortcutError{std::string(kMsgKeySequence)};

  // 256 bytes hold at most 128 tokens, so this set never overflows.
  keys::KeySet<128> set;
  std::string_view rest = trimmed;
  while (true) {
    std::size_t plus = rest.find('+');
    std::string_view piece = keys::trim_whitespace(rest.substr(0, plus));
    std::optional<KeyCode> code = keys::key_code_of_token(piece);
    if (!code) return ShortcutError{std::string(kMsgUnknownKey) + std::string(piece)};
    if (!set.insert(*code)) return ShortcutError{std::string(kMsgDuplicate)};
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }

  std::size_t ordinary = 0;
  bool side_specific = false;
  for (KeyCode c : set) {
    if (!keys::is_modifier(c)) ++ordinary;
    if (keys::is_side_modifier(c)) side_specific = true;
  }
  if (ordinary < 1 || ordinary > 2) return ShortcutError{std::string(kMsgKeyCount)};

  // Compares within one family only: ControlLeft beside Control is refused, ControlLeft beside
  // Shift is not.
  for (KeyCode c : set)
    if (keys::is_side_modifier(c) && set.contains(keys::family_of(c)))
      return ShortcutError{std::string(kMsgMixed)};

  // Matches the general key and its side-specific forms, so the reserved check below covers both
  // spellings.
  auto present = [&](KeyCode family) {
    for (KeyCode c : set)
      if (c == family || keys::family_of(c) == family) return true;
    return false;
  };
  const bool control = present(keys::kFamilyControl), alt = present(keys::kFamilyAlt),
             win = present(keys::kFamilyWin);
  if ((control && alt && set.contains(46)) || (win && set.contains('L')) ||
      (alt && set.contains(9)))
    return ShortcutError{std::string(kMsgReserved)};

  bool plain = !side_specific;
  std::size_t non_family = 0;
  for (KeyCode c : set) {
    if (!(c < 256 || keys::is_family(c))) plain = false;
    if (!keys::is_family(c)) ++non_family;
  }
  // Control+Shift+KeyV has one key outside the families and may go to the platform;
  // Control+KeyF+KeyV has two and goes straight to a chord.
  if (plain && non_family == 1) {
    if (std::optional<platform::SystemHotKey> hk = platform_parser.parse(trimmed)) return *hk;
  }
  keys::Chord chord;  // a valid shortcut holds at most eight modifiers and two keys
  for (KeyCode c : set) chord.insert(c);
  return chord;
}

}  // namespace kesto::desktop
