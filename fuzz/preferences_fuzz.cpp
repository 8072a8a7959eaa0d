// The desktop preferences file: any text reads as a record (the defaults when it is not one),
// and a record written back reads as itself.
#include <cstdint>
#include <string_view>

#include "desktop/preferences.h"
#include "fuzz_check.h"

using namespace kesto::desktop;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Preferences prefs = preferences_from_json(text);
  FUZZ_CHECK(prefs.warning.empty());
  FUZZ_CHECK(kesto::fuzz::is_utf8(prefs.shortcut));

  const std::string written = preferences_to_json(prefs);
  FUZZ_CHECK(preferences_from_json(written) == prefs);

  // A warning of any bytes never breaks the file, and is never read back.
  prefs.warning = std::string(text.substr(0, 64));
  FUZZ_CHECK(preferences_from_json(preferences_to_json(prefs)).shortcut == prefs.shortcut);
  return 0;
}
