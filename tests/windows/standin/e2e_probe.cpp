// What the end-to-end tests of kesto.exe look at or do from the Windows side, one command per
// run, answering on standard output:
//   window minimize|restore|activate|close|state   the main window of the running kesto.exe
//   credential <target>                            whether a generic credential exists (never its value)
//   clipboard                                      the clipboard's text and the names of its formats
#include <windows.h>
#include <wincred.h>

#include <cstdio>
#include <string>

namespace {

std::string narrow(const wchar_t* text, int length = -1) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  if (length < 0 && !out.empty()) out.pop_back();
  return out;
}

int window(const wchar_t* action) {
  HWND hwnd = FindWindowW(L"KestoMainWindow", nullptr);
  if (!hwnd) {
    std::printf("no window\n");
    return 2;
  }
  std::wstring a = action;
  if (a == L"minimize") ShowWindow(hwnd, SW_MINIMIZE);
  else if (a == L"restore") ShowWindow(hwnd, SW_RESTORE);
  else if (a == L"close") PostMessageW(hwnd, WM_CLOSE, 0, 0);
  else if (a == L"activate") {
    // A window of ours in front first, so that the main window is activated anew.
    HWND other = CreateWindowExW(0, L"STATIC", L"probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                 200, 100, nullptr, nullptr, nullptr, nullptr);
    SetForegroundWindow(other);
    SetForegroundWindow(hwnd);
    DestroyWindow(other);
  }
  std::printf("visible=%d iconic=%d foreground=%d\n", IsWindowVisible(hwnd) ? 1 : 0,
              IsIconic(hwnd) ? 1 : 0, GetForegroundWindow() == hwnd ? 1 : 0);
  return 0;
}

int credential(const wchar_t* target) {
  PCREDENTIALW found = nullptr;
  if (!CredReadW(target, CRED_TYPE_GENERIC, 0, &found)) {
    std::printf("missing %lu\n", GetLastError());
    return 2;
  }
  std::printf("found %lu\n", found->CredentialBlobSize);
  CredFree(found);
  return 0;
}

int clipboard() {
  if (!OpenClipboard(nullptr)) {
    std::printf("clipboard busy\n");
    return 2;
  }
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* text = static_cast<const wchar_t*>(GlobalLock(data))) {
      std::printf("text %s\n", narrow(text).c_str());
      GlobalUnlock(data);
    }
  }
  for (UINT format = EnumClipboardFormats(0); format; format = EnumClipboardFormats(format)) {
    wchar_t name[256] = {};
    if (GetClipboardFormatNameW(format, name, 256) > 0)
      std::printf("format %s\n", narrow(name).c_str());
    else
      std::printf("format %u\n", format);
  }
  CloseClipboard();
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring command = argc > 1 ? argv[1] : L"";
  int status = 1;
  if (command == L"window" && argc > 2) status = window(argv[2]);
  else if (command == L"credential" && argc > 2) status = credential(argv[2]);
  else if (command == L"clipboard") status = clipboard();
  std::fflush(stdout);
  return status;
}
