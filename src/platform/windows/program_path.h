// This program's own executable, as Windows started it.
#pragma once

#include <optional>
#include <string>

namespace kesto::platform::win32 {

// The full path of the running executable; nothing when the system cannot say.
std::optional<std::wstring> program_path();

// The path in double quotes, as a command line needs it; a path cannot contain '"' on Windows.
std::wstring quoted(const std::wstring& path);

}  // namespace kesto::platform::win32
