// Which shortcut texts a system hot-key facility can serve: modifier families plus exactly one
// key. The real facility and the tests' fake share this reading; what the key turns into (and
// whether the desktop has it at all) stays each facility's own business.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "keys/key_codes.h"
#include "platform/hotkeys.h"

namespace kesto::keys {

// The facility's symbol for the one key, or nothing when it cannot serve that key.
using HotKeySymbolOf = std::function<std::optional<unsigned long>(KeyCode key)>;
// Whether a token of the text may be used at all, before it is decoded.
using HotKeyTokenFilter = std::function<bool(std::string_view token)>;

// Nothing when a token is unknown or filtered out, when the key has no symbol, or when the text
// names no key or more than one.
std::optional<platform::SystemHotKey> parse_hotkey_text(std::string_view text,
                                                        const HotKeySymbolOf& symbol_of,
                                                        const HotKeyTokenFilter& allowed = {});

}  // namespace kesto::keys
