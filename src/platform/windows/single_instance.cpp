// One running instance per user on Windows. The primary holds a named mutex in the session's
// namespace, named after the application and the user's SID, and a message-only window with the
// same name; a later start finds that window and hands over its arguments with WM_COPYDATA.
// Windows drops the mutex with the last handle, so a crashed primary never blocks a new start.
//
// Any program on the desktop may send a window WM_COPYDATA, and the message does not say who sent
// it. The primary therefore keeps a random key in a named section that only its own user may open
// (its security descriptor grants the user's SID alone) and accepts a hand-off only with that key:
// whoever read it runs as the same user.
#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/single_instance.h"
#include "platform/windows/win32_util.h"
#include "platform/windows/windows_platform.h"

namespace kesto::platform {

namespace {

// Marks our hand-off among WM_COPYDATA messages ("KSTO").
constexpr ULONG_PTR kHandOffTag = 0x4b53544f;
constexpr DWORD kMaxHandOff = 64 * 1024;
constexpr UINT kDeliver = WM_APP + 0x20;
constexpr std::size_t kKeyBytes = 32;

struct UserSid {
  std::vector<unsigned char> buffer;
  PSID sid() const {
    return buffer.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  }
};

UserSid token_user(HANDLE process) {
  UserSid user;
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return user;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size > 0) {
    user.buffer.resize(size);
    if (!GetTokenInformation(token, TokenUser, user.buffer.data(), size, &size))
      user.buffer.clear();
  }
  CloseHandle(token);
  return user;
}

std::wstring sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring result(text);
  LocalFree(text);
  return result;
}

// Whether the window belongs to a process of the given user: the arguments may carry a sign-in
// callback, which only our own user's primary may receive.
bool window_of_user(HWND hwnd, PSID user) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  UserSid owner = token_user(process);
  CloseHandle(process);
  return owner.sid() && EqualSid(owner.sid(), user);
}

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// The section that holds the key: readable by the user alone.
class KeySection {
 public:
  // Makes a new section with a fresh key; empty (handle()==nullptr) when that fails.
  static KeySection create(const std::wstring& name, const std::wstring& sid) {
    KeySection section;
    unsigned char bytes[kKeyBytes];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof(bytes),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return section;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring sddl = L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
      return section;
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                        kKeyBytes, name.c_str());
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    // A section of that name made by someone else is never trusted.
    if (!mapping || error == ERROR_ALREADY_EXISTS) {
      if (mapping) CloseHandle(mapping);
      return section;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kKeyBytes);
    if (!view) {
      CloseHandle(mapping);
      return section;
    }
    std::memcpy(view, bytes, kKeyBytes);
    UnmapViewOfFile(view);
    section.mapping_ = mapping;
    section.key_ = hex(bytes, kKeyBytes);
    SecureZeroMemory(bytes, sizeof(bytes));
    return section;
  }

  // The key of the running primary; empty when the section cannot be read.
  static std::string read(const std::wstring& name) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    if (!mapping) return {};
    std::string key;
    if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kKeyBytes)) {
      key = hex(static_cast<const unsigned char*>(view), kKeyBytes);
      UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return key;
  }

  KeySection() = default;
  KeySection(KeySection&& other) noexcept
      : mapping_(std::exchange(other.mapping_, nullptr)), key_(std::move(other.key_)) {}
  KeySection& operator=(KeySection&&) = delete;
  ~KeySection() {
    if (mapping_) CloseHandle(mapping_);
  }
  HANDLE handle() const { return mapping_; }
  const std::string& key() const { return key_; }

 private:
  HANDLE mapping_ = nullptr;
  std::string key_;
};

// Compares without an early end, so that the time taken says nothing about the key.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string encode(const SecondStart& start, const std::string& key) {
  nlohmann::json j;
  j["argv"] = start.argv;
  j["cwd"] = start.cwd;
  j["key"] = key;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<SecondStart> decode(std::string_view text, const std::string& expected_key) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto argv = j.find("argv");
  auto cwd = j.find("cwd");
  auto key = j.find("key");
  if (key == j.end() || !key->is_string() || !same_key(key->get<std::string>(), expected_key))
    return std::nullopt;
  if (argv == j.end() || !argv->is_array() || cwd == j.end() || !cwd->is_string())
    return std::nullopt;
  SecondStart start;
  for (const auto& arg : *argv) {
    if (!arg.is_string()) return std::nullopt;
    start.argv.push_back(arg.get<std::string>());
  }
  start.cwd = cwd->get<std::string>();
  return start;
}

// The lock, let go last: a start that takes the freed lock finds the key's name free again.
struct Lock {
  HANDLE handle;
  ~Lock() { CloseHandle(handle); }
};

class Win32Primary final : public PrimaryInstance {
 public:
  Win32Primary(HANDLE mutex, KeySection key, const std::wstring& name,
               std::function<void(SecondStart)> deliver)
      : mutex_{mutex},
        key_(std::move(key)),
        deliver_(std::move(deliver)),
        window_([this](UINT message, WPARAM w, LPARAM l) { return on_message(message, w, l); },
                name.c_str()) {}

  bool ready() const { return window_.handle() != nullptr; }

 private:
  std::optional<LRESULT> on_message(UINT message, WPARAM, LPARAM l) {
    if (message == WM_COPYDATA) {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(l);
      if (!data || data->dwData != kHandOffTag || data->cbData > kMaxHandOff) return FALSE;
      std::optional<SecondStart> start =
          decode({static_cast<const char*>(data->lpData), data->cbData}, key_.key());
      if (!start) return FALSE;
      // The sender waits inside SendMessage; run the handler from the loop instead.
      pending_.push_back(std::move(*start));
      PostMessageW(window_.handle(), kDeliver, 0, 0);
      return TRUE;
    }
    if (message == kDeliver) {
      if (pending_.empty()) return 0;
      SecondStart start = std::move(pending_.front());
      pending_.pop_front();
      if (deliver_) deliver_(std::move(start));
      return 0;
    }
    return std::nullopt;
  }

  Lock mutex_;  // first: destroyed after the window and the key
  KeySection key_;
  std::function<void(SecondStart)> deliver_;
  std::deque<SecondStart> pending_;
  win32::MessageWindow window_;
};

// Makes this start the primary when no other holds the lock; nullopt when one does.
std::optional<InstanceClaim> claim_primary(const std::wstring& name, const std::wstring& sid,
                                           std::function<void(SecondStart)>& on_second_start) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
  if (!mutex)
    return "Die Einzelinstanz-Sperre konnte nicht angelegt werden: " +
           win32::error_text(GetLastError());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return std::nullopt;
  }
  KeySection key = KeySection::create(L"Local\\" + name + L"-key", sid);
  if (!key.handle()) {
    const DWORD error = GetLastError();
    CloseHandle(mutex);
    return "Der Schlüssel für weitere Starts konnte nicht angelegt werden: " +
           win32::error_text(error);
  }
  auto primary =
      std::make_unique<Win32Primary>(mutex, std::move(key), name, std::move(on_second_start));
  if (!primary->ready())
    return "Das Empfangsfenster für weitere Starts konnte nicht angelegt werden: " +
           win32::error_text(GetLastError());
  return std::unique_ptr<PrimaryInstance>(std::move(primary));
}

}  // namespace

InstanceClaim claim_single_instance(const std::string& app_id, const SecondStart& start,
                                    std::function<void(SecondStart)> on_second_start,
                                    SingleInstanceTiming timing) {
  const UserSid user = token_user(GetCurrentProcess());
  const std::wstring sid = sid_text(user.sid());
  if (sid.empty())
    return "Der Benutzer dieses Programms konnte nicht bestimmt werden: " +
           win32::error_text(GetLastError());
  const std::wstring name = win32::widen(app_id) + L"-" + sid;
  const std::wstring key_name = L"Local\\" + name + L"-key";

  // A primary runs, is starting or is ending: wait for its window and key, then hand over. One
  // that ends meanwhile (its window gone or refusing, the lock let go) leaves its place to this
  // start, which would otherwise be lost.
  for (int attempt = 0; attempt < std::max(timing.attempts, 1); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(timing.interval);
    if (auto claim = claim_primary(name, sid, on_second_start)) return std::move(*claim);
    HWND target = FindWindowExW(HWND_MESSAGE, nullptr, win32::MessageWindow::class_name(),
                                name.c_str());
    if (!target || !window_of_user(target, user.sid())) continue;
    const std::string key = KeySection::read(key_name);
    if (key.empty()) continue;
    const std::string payload = encode(start, key);
    DWORD pid = 0;
    GetWindowThreadProcessId(target, &pid);
    // The primary may bring its window to the front on this start's behalf.
    AllowSetForegroundWindow(pid);
    COPYDATASTRUCT data{kHandOffTag, static_cast<DWORD>(payload.size()),
                        const_cast<char*>(payload.data())};
    DWORD_PTR accepted = FALSE;
    if (SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                            SMTO_ABORTIFHUNG | SMTO_BLOCK,
                            static_cast<UINT>(timing.accept_timeout.count()), &accepted) != 0) {
      if (accepted == TRUE) return SecondaryStart{true};
    } else if (GetLastError() == ERROR_TIMEOUT) {
      // A primary that is there but does not answer keeps its place; waiting once is enough.
      return SecondaryStart{false};
    }
  }
  return SecondaryStart{false};
}

SecondStart current_start(int argc, char** argv) {
  SecondStart s;
  s.argv = win32::command_line_arguments();
  if (s.argv.empty())
    for (int i = 0; i < argc; ++i) s.argv.emplace_back(argv[i] ? argv[i] : "");
  wchar_t buffer[MAX_PATH * 4];
  DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(std::size(buffer)), buffer);
  if (n > 0 && n < std::size(buffer)) s.cwd = win32::narrow({buffer, n});
  return s;
}

}  // namespace kesto::platform
