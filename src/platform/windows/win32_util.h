// Small helpers the Win32 facilities share: UTF-8 ⇄ UTF-16, the system's text for an error code,
// and an invisible window that hands its messages to a function.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kesto::platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's own text for a Win32 error code (its message table, in the user's language),
// without the trailing line break; the code itself when the system has no text.
std::string error_text(DWORD code);
// The same for a COM result: a Win32 error wrapped in an HRESULT reads as that error; the result
// in hexadecimal when the system has no text.
std::string hresult_text(HRESULT result);

// Makes a folder and every missing folder above it, one at a time with the system's own call so
// that a failure is the system's error (the C++ library reports errno values, which the system's
// message table does not know). Existing folders are passed by. 0 or the error of the first
// folder that could not be made.
DWORD make_folders(const std::filesystem::path& folder);

// A window that is never shown: message-only (HWND_MESSAGE) unless `top_level` asks for a hidden
// top-level window, which also receives broadcasts such as "TaskbarCreated". Its messages go to
// the handler; what the handler does not answer goes to DefWindowProcW. Lives on the thread that
// created it.
class MessageWindow {
 public:
  using Handler = std::function<std::optional<LRESULT>(UINT message, WPARAM w, LPARAM l)>;

  explicit MessageWindow(Handler handler, const wchar_t* title = L"", bool top_level = false);
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  HWND handle() const { return hwnd_; }

  // The window class the message windows share (for FindWindowExW).
  static const wchar_t* class_name();

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l);
  Handler handler_;
  HWND hwnd_ = nullptr;
};

}  // namespace kesto::platform::win32
