// What the end-to-end tests of kesto.exe look at or do from the Windows side, one command per
// run, answering on standard output:
//   window minimize|restore|activate|close|state   the main window of the running kesto.exe
//   credential <target>                            whether a generic credential exists (never its value)
//   credential-write <target> <value>              stores a generic credential (a test session's token)
//   credential-delete <target>                     deletes it
//   clipboard                                      the clipboard's text and the names of its formats
//                                                  (with the value of those holding a DWORD)
//   keys <key>...                                  presses the keys together through SendInput
//                                                  (Control, Shift, Alt, A–Z, 0–9), then lets go
//   tray <n>                                       opens the tray icon's menu and chooses its n-th item
//                                                  with the keyboard, as a user would
//   profile <folder>                               moves the user's roaming and local application
//                                                  data into <folder>\Jürgen Weiß\AppData
//   profile-restore                                back to the profile's own folders
//   token-on-disk <target> <path>...               the files (under the folders) holding the
//                                                  credential's value (UTF-8 or UTF-16), never the value
#include <windows.h>
#include <wincred.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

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

int credential_write(const wchar_t* target, const wchar_t* value) {
  std::string blob = narrow(value);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = const_cast<wchar_t*>(target);
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = reinterpret_cast<BYTE*>(blob.data());
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  const bool ok = CredWriteW(&credential, 0);
  SecureZeroMemory(blob.data(), blob.size());
  if (ok) std::printf("written\n");
  else std::printf("failed %lu\n", GetLastError());
  return ok ? 0 : 2;
}

int credential_delete(const wchar_t* target) {
  const bool ok = CredDeleteW(target, CRED_TYPE_GENERIC, 0) || GetLastError() == ERROR_NOT_FOUND;
  if (ok) std::printf("deleted\n");
  else std::printf("failed %lu\n", GetLastError());
  return ok ? 0 : 2;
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
    if (GetClipboardFormatNameW(format, name, 256) > 0) {
      // A registered format holding a DWORD (the privacy formats) shows its value too.
      HANDLE data = GetClipboardData(format);
      const auto* value = data && GlobalSize(data) == sizeof(DWORD) ? static_cast<const DWORD*>(GlobalLock(data)) : nullptr;
      if (value) {
        std::printf("format %s %lu\n", narrow(name).c_str(), *value);
        GlobalUnlock(data);
      } else {
        std::printf("format %s\n", narrow(name).c_str());
      }
    } else
      std::printf("format %u\n", format);
  }
  CloseClipboard();
  return 0;
}

// Wine's desktop sets its Ctrl, Shift and Alt to those of the X keyboard whenever the pointer
// enters one of its windows (KeymapNotify), and the X keyboard never sees keys sent here. Hiding
// a window puts the pointer into the desktop's window; on a loaded machine the desktop handles
// that late, and if it does so in the middle of a chord it lets go of the modifiers sent before
// the key. So the program and the desktop first handle what they have queued. Two round trips
// each: a message sent is handled before the X events read in the same wake-up, the second one
// after them.
void settle_desktop() {
  for (HWND window : {FindWindowW(L"KestoMainWindow", nullptr), GetDesktopWindow()}) {
    if (!window) continue;
    for (int i = 0; i < 2; ++i) SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 60000, nullptr);
  }
}

int keys(int count, wchar_t** names) {
  std::vector<WORD> codes;
  for (int i = 0; i < count; ++i) {
    std::wstring name = names[i];
    if (name == L"Control") codes.push_back(VK_CONTROL);
    else if (name == L"Shift") codes.push_back(VK_SHIFT);
    else if (name == L"Alt") codes.push_back(VK_MENU);
    else if (name.size() == 1 && (iswupper(name[0]) || iswdigit(name[0]))) codes.push_back(name[0]);
    else {
      std::printf("unknown key %s\n", narrow(name.c_str()).c_str());
      return 2;
    }
  }
  auto send = [](WORD vk, bool down) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    return SendInput(1, &in, sizeof(INPUT));
  };
  settle_desktop();
  UINT sent = 0;
  for (WORD vk : codes) sent += send(vk, true);
  // Whether every key was still down once the last one went down: a modifier let go of behind
  // our back means the chord never reached the program whole.
  std::string released;
  for (WORD vk : codes)
    if (!(GetAsyncKeyState(vk) & 0x8000)) released += " " + std::to_string(vk);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) sent += send(*it, false);
  std::printf("sent %u of %zu; %s\n", sent, codes.size() * 2,
              released.empty() ? "all held together" : ("let go of early:" + released).c_str());
  return sent == codes.size() * 2 ? 0 : 2;
}

// The tray's callback message and icon id are the program's own; what the taskbar sends for a
// version 4 icon's context menu is WM_CONTEXTMENU in the low word, the id in the high word.
int tray(const wchar_t* item) {
  constexpr UINT kTrayMessage = WM_APP + 0x40;
  HWND window = FindWindowW(L"KestoMessageWindow", L"kesto tray");
  if (!window) {
    std::printf("no tray window\n");
    return 2;
  }
  const int n = _wtoi(item);
  PostMessageW(window, kTrayMessage, MAKEWPARAM(100, 100), MAKELPARAM(WM_CONTEXTMENU, 1));
  HWND menu = nullptr;
  for (int i = 0; i < 1500 && !(menu = FindWindowW(L"#32768", nullptr)); ++i) Sleep(20);
  if (!menu) {
    std::printf("no menu\n");
    return 2;
  }
  std::vector<INPUT> inputs;
  auto add = [&](WORD vk) {
    for (bool down : {true, false}) {
      INPUT in{};
      in.type = INPUT_KEYBOARD;
      in.ki.wVk = vk;
      in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
      inputs.push_back(in);
    }
  };
  for (int i = 0; i < n; ++i) add(VK_DOWN);
  add(VK_RETURN);
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  std::printf("chosen %d\n", n);
  return 0;
}

constexpr wchar_t kShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

void set_folder(const wchar_t* value, const std::wstring& folder) {
  RegSetKeyValueW(HKEY_CURRENT_USER, kShellFolders, value, REG_EXPAND_SZ, folder.c_str(),
                  static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
}

bool make_folders(const std::wstring& path) {
  for (std::size_t at = path.find(L'\\', 3); ; at = path.find(L'\\', at + 1)) {
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    if (at == std::wstring::npos) break;
  }
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The folders in use before, kept aside for profile-restore (a fresh prefix has no others).
constexpr wchar_t kSaved[] = L"Software\\kesto-e2e-probe";

std::wstring folder_value(const wchar_t* key, const wchar_t* value) {
  wchar_t text[MAX_PATH * 2] = {};
  DWORD size = sizeof(text);
  if (RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                   nullptr, text, &size) != ERROR_SUCCESS)
    return {};
  return text;
}

int profile(const wchar_t* base) {
  const std::wstring root = std::wstring(base) + L"\\J\u00fcrgen Wei\u00df\\AppData";
  for (const auto& [value, sub] : {std::pair{L"AppData", L"\\Roaming"}, std::pair{L"Local AppData", L"\\Local"}}) {
    if (!make_folders(root + sub)) {
      std::printf("cannot make %s\n", narrow((root + sub).c_str()).c_str());
      return 2;
    }
    const std::wstring old = folder_value(kShellFolders, value);
    if (!old.empty() && folder_value(kSaved, value).empty())
      RegSetKeyValueW(HKEY_CURRENT_USER, kSaved, value, REG_EXPAND_SZ, old.c_str(),
                      static_cast<DWORD>((old.size() + 1) * sizeof(wchar_t)));
    set_folder(value, root + sub);
  }
  std::printf("profile %s\n", narrow(root.c_str()).c_str());
  return 0;
}

int profile_restore() {
  for (const wchar_t* value : {L"AppData", L"Local AppData"}) {
    const std::wstring old = folder_value(kSaved, value);
    if (!old.empty()) set_folder(value, old);
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, kSaved);
  return 0;
}

void scan(const std::wstring& path, const std::vector<std::string>& needles, int& files, int& found) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") scan(path + L"\\" + name, needles, files, found);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return;
  }
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  ++files;
  std::string content;
  char buffer[1 << 16];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) content.append(buffer, read);
  CloseHandle(file);
  for (const auto& needle : needles) {
    if (std::search(content.begin(), content.end(), needle.begin(), needle.end()) != content.end()) {
      std::printf("in %s\n", narrow(path.c_str()).c_str());
      ++found;
      break;
    }
  }
}

int token_on_disk(const wchar_t* target, int count, wchar_t** folders) {
  PCREDENTIALW stored = nullptr;
  if (!CredReadW(target, CRED_TYPE_GENERIC, 0, &stored)) {
    std::printf("missing %lu\n", GetLastError());
    return 2;
  }
  // The value as stored, and as UTF-16 would hold it when it is UTF-8 text.
  std::string utf8(reinterpret_cast<const char*>(stored->CredentialBlob), stored->CredentialBlobSize);
  CredFree(stored);
  std::vector<std::string> needles{utf8};
  std::string utf16;
  for (char c : utf8) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  needles.push_back(utf16);
  int files = 0;
  int found = 0;
  for (int i = 0; i < count; ++i) scan(folders[i], needles, files, found);
  SecureZeroMemory(utf8.data(), utf8.size());
  SecureZeroMemory(utf16.data(), utf16.size());
  std::printf("searched %d files, found %d\n", files, found);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring command = argc > 1 ? argv[1] : L"";
  int status = 1;
  if (command == L"window" && argc > 2) status = window(argv[2]);
  else if (command == L"credential" && argc > 2) status = credential(argv[2]);
  else if (command == L"credential-write" && argc > 3) status = credential_write(argv[2], argv[3]);
  else if (command == L"credential-delete" && argc > 2) status = credential_delete(argv[2]);
  else if (command == L"clipboard") status = clipboard();
  else if (command == L"keys" && argc > 2) status = keys(argc - 2, argv + 2);
  else if (command == L"tray" && argc > 2) status = tray(argv[2]);
  else if (command == L"profile" && argc > 2) status = profile(argv[2]);
  else if (command == L"profile-restore") status = profile_restore();
  else if (command == L"token-on-disk" && argc > 3) status = token_on_disk(argv[2], argc - 3, argv + 3);
  std::fflush(stdout);
  return status;
}
