/*
 * Splits a shortcut text at each plus sign, decodes the trimmed tokens through key_code_of_token
 * and gathers family bits and one key symbol into a SystemHotKey, giving up at the first token it
 * cannot use.
 */
#include "keys/hotkey_text.h"

#include "keys/key_text.h"

namespace kesto::keys {

using platform::SystemHotKey;

std::optional<SystemHotKey> parse_hotkey_text(std::string_view text,
                                              const HotKeySymbolOf& symbol_of,
                                              const HotKeyTokenFilter& allowed) {
  SystemHotKey hk;
  int keys = 0;
  std::string_view rest = text;
  while (true) {
    std::size_t plus = rest.find('+');
    std::string_view piece = trim_whitespace(rest.substr(0, plus));
    if (allowed && !allowed(piece)) return std::nullopt;
    std::optional<KeyCode> code = key_code_of_token(piece);
    if (!code) return std::nullopt;
    switch (*code) {
      case kFamilyControl:
        hk.modifiers |= SystemHotKey::Control;
        break;
      case kFamilyAlt:
        hk.modifiers |= SystemHotKey::Alt;
        break;
      case kFamilyShift:
        hk.modifiers |= SystemHotKey::Shift;
        break;
      case kFamilyWin:
        hk.modifiers |= SystemHotKey::Super;
        break;
      // Side-specific modifiers such as ShiftLeft (160) land here too, so they count as the key
      // and need a symbol.
      default: {
        std::optional<unsigned long> symbol = symbol_of(*code);
        if (!symbol) return std::nullopt;
        hk.key = *symbol;
        ++keys;
      }
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  // Control+Shift leaves keys at 0, and two ordinary keys make it 2.
  if (keys != 1) return std::nullopt;
  return hk;
}

}  // namespace kesto::keys
