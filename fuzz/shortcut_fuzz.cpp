// The shortcut's text form, as the settings page sends it and the preferences file keeps it:
// parsed by the core, with the hot-key reading of the X11 facility (its key table, without a
// display to ask whether the keyboard has the key).
#include <X11/X.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "desktop/shortcut.h"
#include "fuzz_check.h"
#include "keys/hotkey_text.h"
#include "keys/key_text.h"
#include "platform/linux/x11_keymap.h"

using namespace kesto;

namespace {

struct X11Reading : platform::HotKeyParser {
  std::optional<platform::SystemHotKey> parse(std::string_view text) const override {
    return keys::parse_hotkey_text(text, [](keys::KeyCode code) -> std::optional<unsigned long> {
      if (code >= 256 || keys::is_side_modifier(code)) return std::nullopt;
      KeySym sym = platform::x11::keysym_of_vk(code);
      if (sym == NoSymbol) return std::nullopt;
      return sym;
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const X11Reading reading;

  const std::string_view trimmed = keys::trim_whitespace(text);
  FUZZ_CHECK(text.find(trimmed) != std::string_view::npos);
  FUZZ_CHECK(keys::trim_whitespace(trimmed) == trimmed);

  desktop::ParsedShortcut parsed = desktop::parse_shortcut(text, reading);
  if (std::holds_alternative<std::monostate>(parsed)) FUZZ_CHECK(trimmed.empty());
  if (auto* error = desktop::error_of(parsed)) {
    // The page shows the text as it is: readable text in, readable text out.
    if (kesto::fuzz::is_utf8(text)) FUZZ_CHECK(kesto::fuzz::is_utf8(error->message));
  }
  if (auto* chord = desktop::chord_of(parsed)) {
    // Every key of a valid shortcut is in the chord; modifiers plus one or two keys.
    std::size_t ordinary = 0;
    for (keys::KeyCode c : *chord)
      if (!keys::is_modifier(c)) ++ordinary;
    FUZZ_CHECK(ordinary >= 1 && ordinary <= 2);
    FUZZ_CHECK(chord->size() <= 10);
  }
  if (auto* hotkey = desktop::system_hotkey_of(parsed)) FUZZ_CHECK(hotkey->key != NoSymbol);
  return 0;
}
