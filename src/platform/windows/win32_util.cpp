/*
 * Converts text between UTF-8 and UTF-16, turns Win32 and COM codes into readable messages,
 * creates folder chains and runs invisible windows. The conversions ask the system for the length
 * first and then fill a string of that size; both message functions end in narrow, so callers get
 * UTF-8. A MessageWindow stores its own address in the window's user data, which is how the static
 * window procedure finds the handler again.
 */
#include "platform/windows/win32_util.h"

#include <cstdio>
#include <mutex>

namespace kesto::platform::win32 {

std::wstring widen(std::string_view utf8) {
  // The system call treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                              0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system writes a pointer to its own buffer, hence the cast and the
  // LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are passed.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n > 0 && buffer) text.assign(buffer, n);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) return "Fehler " + std::to_string(code);
  return narrow(text);
}

std::string hresult_text(HRESULT result) {
  // For example 0x80070005 has the Win32 facility and code 5, so it reads as error 5.
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) return error_text(HRESULT_CODE(result));
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(result), 0,
                           reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n > 0 && buffer) text.assign(buffer, n);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  if (!text.empty()) return narrow(text);
  char hex[16];
  std::snprintf(hex, sizeof(hex), "0x%08lX", static_cast<unsigned long>(result));
  return std::string("Fehler ") + hex;
}

namespace {

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

DWORD make_folders(const std::filesystem::path& folder) {
  std::filesystem::path made;
  // C:\a\b comes as "C:", "\", "a", "b": the first two are skipped, then C:\a and C:\a\b are
  // checked in turn.
  for (const std::filesystem::path& part : folder.lexically_normal()) {
    made /= part;
    if (!made.has_relative_path()) continue;  // the drive or the root
    // A user may not create C:\Users, but it is there.
    if (is_folder(made)) continue;
    if (CreateDirectoryW(made.c_str(), nullptr)) continue;
    // Read before is_folder runs, whose own system call may overwrite the last error.
    const DWORD error = GetLastError();
    // Made by someone else in the meantime: fine; a file of that name: the system's answer.
    if (error == ERROR_ALREADY_EXISTS && is_folder(made)) continue;
    return error;
  }
  return 0;
}

const wchar_t* MessageWindow::class_name() { return L"KestoMessageWindow"; }

MessageWindow::MessageWindow(Handler handler, const wchar_t* title, bool top_level)
    : handler_(std::move(handler)) {
  static std::once_flag registered;
  // A class name can be registered only once per process, however many windows are made.
  std::call_once(registered, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &MessageWindow::procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name();
    RegisterClassExW(&wc);
  });
  // Messages already reach the handler during this call, while handle() is still null.
  hwnd_ = CreateWindowExW(0, class_name(), title, top_level ? WS_POPUP : 0, 0, 0, 0, 0,
                          top_level ? nullptr : HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                          this);
}

MessageWindow::~MessageWindow() {
  if (hwnd_) {
    // DestroyWindow sends further messages; with the pointer cleared they go to the default
    // procedure and not to a handler being destroyed.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

LRESULT CALLBACK MessageWindow::procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<MessageWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages that arrive before WM_NCCREATE find no pointer yet and get the default treatment.
  if (self && self->handler_) {
    // An answer of 0 still counts as an answer; only an empty optional passes the message on.
    if (std::optional<LRESULT> answer = self->handler_(message, w, l)) return *answer;
  }
  return DefWindowProcW(hwnd, message, w, l);
}

}  // namespace kesto::platform::win32
