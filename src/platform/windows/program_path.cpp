/*
 * Fetches the running executable's path, retrying with a larger buffer, and quotes paths.
 */
#include "platform/windows/program_path.h"

#include <windows.h>

#include <vector>

namespace kesto::platform::win32 {

std::optional<std::wstring> program_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    // A cut-off path returns the full buffer size, so only a smaller n is complete.
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring quoted(const std::wstring& path) {
  return L"\"" + path + L"\"";
}

}  // namespace kesto::platform::win32
