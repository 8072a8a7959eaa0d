// Starting with Windows: a value in the user's own Run key
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Run) whose data is the quoted path of this
// program followed by its arguments. The entry is enabled when the value exists and the user has
// not turned it off in the Task Manager or the Settings app: those keep the Run value and record
// the choice beside it under Explorer\StartupApproved\Run (a binary value of the same name whose
// first byte is odd when turned off).
#include <windows.h>

#include "platform/autostart.h"
#include "platform/windows/program_path.h"
#include "platform/windows/win32_util.h"

namespace kesto::platform {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

std::string failure(std::string_view what, LSTATUS status) {
  return std::string(what) + ": " + win32::error_text(static_cast<DWORD>(status));
}

class RunKeyAutostart final : public Autostart {
 public:
  RunKeyAutostart(std::string name, std::vector<std::string> arguments)
      : name_(win32::widen(name)), arguments_(std::move(arguments)) {}

  std::variant<bool, std::string> is_enabled() override {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) return failure("Der Autostart-Eintrag konnte nicht gelesen werden", status);
    status = RegQueryValueExW(key, name_.c_str(), nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) return failure("Der Autostart-Eintrag konnte nicht gelesen werden", status);
    // The mark is twelve bytes: the state, then when it was turned off.
    BYTE mark[64] = {};
    DWORD size = sizeof(mark);
    status = RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, name_.c_str(), RRF_RT_REG_BINARY,
                          nullptr, mark, &size);
    if (status == ERROR_FILE_NOT_FOUND || (status == ERROR_SUCCESS && size == 0)) return true;
    if (status != ERROR_SUCCESS)
      return failure("Der Autostart-Eintrag konnte nicht gelesen werden", status);
    return (mark[0] & 1) == 0;
  }

  std::optional<std::string> enable() override {
    std::optional<std::wstring> path = win32::program_path();
    if (!path) return "Der Programmpfad ist unbekannt: " + win32::error_text(GetLastError());
    std::wstring command = win32::quoted(*path);
    for (const std::string& argument : arguments_) command += L" " + win32::widen(argument);
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
      return failure("Der Autostart-Eintrag konnte nicht geschrieben werden", status);
    status = RegSetValueExW(key, name_.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(command.c_str()),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
      return failure("Der Autostart-Eintrag konnte nicht geschrieben werden", status);
    // A value the user turned off elsewhere would otherwise stay off.
    if (std::optional<std::string> error = clear_mark())
      return "Der Autostart-Eintrag konnte nicht eingeschaltet werden: " + *error;
    return std::nullopt;
  }

  std::optional<std::string> disable() override {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS)
      return failure("Der Autostart-Eintrag konnte nicht entfernt werden", status);
    status = RegDeleteValueW(key, name_.c_str());
    RegCloseKey(key);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
      return failure("Der Autostart-Eintrag konnte nicht entfernt werden", status);
    // The mark is of no use without the value; a failure to remove it changes nothing.
    clear_mark();
    return std::nullopt;
  }

 private:
  // Removes the Task Manager's mark of this value; no mark means "on".
  std::optional<std::string> clear_mark() {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kApprovedKey, 0, KEY_SET_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status == ERROR_SUCCESS) {
      status = RegDeleteValueW(key, name_.c_str());
      RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
      return win32::error_text(static_cast<DWORD>(status));
    return std::nullopt;
  }

  std::wstring name_;
  std::vector<std::string> arguments_;
};

}  // namespace

std::unique_ptr<Autostart> make_autostart(std::string name, std::vector<std::string> arguments) {
  return std::make_unique<RunKeyAutostart>(std::move(name), std::move(arguments));
}

}  // namespace kesto::platform
