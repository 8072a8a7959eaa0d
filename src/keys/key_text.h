// One token of the shortcut's text form ("Control", "ShiftLeft", "KeyV", "F5", "VK41", ...) read
// as a key code. The full shortcut parser (src/desktop/shortcut.h) and every hot-key facility read
// tokens the same way.
#pragma once

#include <optional>
#include <string_view>

#include "keys/key_codes.h"

namespace kesto::keys {

// The key code of one token of the text form (already trimmed; letter case does not matter).
std::optional<KeyCode> key_code_of_token(std::string_view token);

// Drops leading and trailing Unicode white space (UTF-8).
std::string_view trim_whitespace(std::string_view text);

}  // namespace kesto::keys
