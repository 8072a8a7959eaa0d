// A program of the build, started by a test as the desktop or a shell would start it: its exit,
// its top-level windows and, when asked for, its standard output in a file.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kesto::wintest {

// A file beside the test executable.
inline std::wstring beside_me(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Ends a child the test left running, so that none outlives the test.
  ~ChildProcess() {
    if (info_.hProcess && !ended()) TerminateProcess(info_.hProcess, 99);
    if (info_.hProcess) CloseHandle(info_.hProcess);
    if (info_.hThread) CloseHandle(info_.hThread);
    if (!output_.empty()) DeleteFileW(output_.c_str());
  }

  // Starts `program` (a full path, or a name beside the test) with `args`; with `capture`, its
  // standard output goes to a temporary file that output() reads.
  bool start(const wchar_t* program, const std::wstring& args, bool capture = false) {
    const bool full_path = program[0] && program[1] == L':';
    std::wstring command =
        L"\"" + (full_path ? std::wstring(program) : beside_me(program)) + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    HANDLE out = nullptr;
    if (capture) {
      wchar_t dir[MAX_PATH], file[MAX_PATH];
      GetTempPathW(MAX_PATH, dir);
      if (!GetTempFileNameW(dir, L"kso", 0, file)) return false;
      output_ = file;
      SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
      out = CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                        CREATE_ALWAYS, 0, nullptr);
      if (out == INVALID_HANDLE_VALUE) return false;
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdOutput = out;
      si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
      si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, capture, 0,
                                        nullptr, nullptr, &si, &info_) != FALSE;
    if (out) CloseHandle(out);
    return started;
  }

  bool ended() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_OBJECT_0; }
  DWORD code() const {
    DWORD c = 99;
    GetExitCodeProcess(info_.hProcess, &c);
    return c;
  }

  // What the child wrote to its standard output so far.
  std::string output() const {
    std::string text;
    HANDLE in = CreateFileW(output_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(in, buffer, sizeof(buffer), &n, nullptr) && n > 0) text.append(buffer, n);
    CloseHandle(in);
    return text;
  }

  // A top-level window of the child with this class (and title, when given), or null.
  HWND window(const wchar_t* class_name, const wchar_t* title = nullptr) const {
    struct Search {
      DWORD pid;
      const wchar_t* class_name;
      const wchar_t* title;
      HWND found = nullptr;
    } search{info_.dwProcessId, class_name, title};
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
          auto* s = reinterpret_cast<Search*>(param);
          DWORD pid = 0;
          GetWindowThreadProcessId(hwnd, &pid);
          wchar_t name[64] = {}, text[64] = {};
          GetClassNameW(hwnd, name, 64);
          GetWindowTextW(hwnd, text, 64);
          if (pid != s->pid || std::wstring(name) != s->class_name ||
              (s->title && std::wstring(text) != s->title))
            return TRUE;
          s->found = hwnd;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  // The child's message-only windows of this class.
  std::vector<HWND> message_windows(const wchar_t* class_name) const {
    std::vector<HWND> found;
    for (HWND hwnd = FindWindowExW(HWND_MESSAGE, nullptr, class_name, nullptr); hwnd;
         hwnd = FindWindowExW(HWND_MESSAGE, hwnd, class_name, nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(hwnd, &pid);
      if (pid == info_.dwProcessId) found.push_back(hwnd);
    }
    return found;
  }

 private:
  PROCESS_INFORMATION info_{};
  std::wstring output_;
};

}  // namespace kesto::wintest
