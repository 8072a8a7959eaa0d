// Standard output for a GUI program: Windows gives it no console of its own, so an answer goes
// to whatever the starter handed over (a file or pipe) or to the console of the starting shell.
#pragma once

#include <string_view>

namespace kesto::platform::win32 {

// Writes UTF-8 `text` to the inherited standard output, else to the parent's console. True when
// it was written or there is nowhere to write to (started from the desktop); false when writing
// failed.
bool write_standard_output(std::string_view text);

}  // namespace kesto::platform::win32
