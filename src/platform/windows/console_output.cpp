#include "platform/windows/console_output.h"

#include <windows.h>

#include <string>

#include "platform/windows/win32_util.h"

namespace kesto::platform::win32 {

namespace {

bool write_all(HANDLE out, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

// A console shows UTF-16 whatever its code page is.
bool write_console(HANDLE console, std::string_view text) {
  std::wstring wide = widen(text);
  std::wstring_view rest(wide);
  while (!rest.empty()) {
    DWORD written = 0;
    if (!WriteConsoleW(console, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) ||
        written == 0) {
      return false;
    }
    rest.remove_prefix(written);
  }
  return true;
}

bool write_to(HANDLE out, std::string_view text) {
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) return write_console(out, text);
  return write_all(out, text);
}

}  // namespace

bool write_standard_output(std::string_view text) {
  // A starter that redirected our output (a file, a pipe) handed us its handle.
  HANDLE inherited = GetStdHandle(STD_OUTPUT_HANDLE);
  if (inherited && inherited != INVALID_HANDLE_VALUE && GetFileType(inherited) != FILE_TYPE_UNKNOWN)
    return write_to(inherited, text);
  // Started from a shell's console: write into that console.
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return true;
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) {
    FreeConsole();
    return true;
  }
  const bool ok = write_console(console, text);
  CloseHandle(console);
  FreeConsole();
  return ok;
}

}  // namespace kesto::platform::win32
