// The global shortcut's text form ("Control+Shift+KeyV", "ControlLeft+KeyF+KeyV") and its parser.
// A valid shortcut is either a system hot key (modifier families plus one key, when the platform's
// hot-key facility can serve it) or a chord that the hook recognises.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "keys/key_codes.h"
#include "platform/hotkeys.h"

namespace kesto::desktop {

struct ShortcutError {
  std::string message;
  bool operator==(const ShortcutError&) const = default;
};

// monostate: no shortcut (empty text).
using ParsedShortcut =
    std::variant<std::monostate, platform::SystemHotKey, keys::Chord, ShortcutError>;

ParsedShortcut parse_shortcut(std::string_view text, const platform::HotKeyParser& platform_parser);

inline const platform::SystemHotKey* system_hotkey_of(const ParsedShortcut& p) {
  return std::get_if<platform::SystemHotKey>(&p);
}
inline const keys::Chord* chord_of(const ParsedShortcut& p) {
  return std::get_if<keys::Chord>(&p);
}
inline const ShortcutError* error_of(const ParsedShortcut& p) {
  return std::get_if<ShortcutError>(&p);
}

inline constexpr std::string_view kMsgKeySequence =
    "Bitte eine gleichzeitige Kombination eingeben, keine Tastenfolge.";
inline constexpr std::string_view kMsgUnknownKey = "Unbekannte Taste: ";
inline constexpr std::string_view kMsgDuplicate = "Eine Taste darf nur einmal vorkommen.";
inline constexpr std::string_view kMsgKeyCount =
    "Modifikatortasten plus eine oder zwei weitere Tasten sind möglich.";
inline constexpr std::string_view kMsgMixed =
    "Allgemeine und seitenspezifische Modifikatortasten nicht mischen.";
inline constexpr std::string_view kMsgReserved = "Diese Kombination ist von Windows reserviert.";

}  // namespace kesto::desktop
