/*
 * Finds a WebView2 runtime on this computer and words the messages for when it cannot be used. The
 * search goes from the registry places in runtime_registrations() through
 * find_installed_runtime(), which keeps the newest version whose client DLL exists, to
 * find_environment_entry(), which prefers a loader DLL in the program's folder. Callers can pass
 * their own list of registrations, so the search itself does not depend on the real registry
 * places. On the failure side, start_failure_text() turns the step that failed and its HRESULT
 * into a German text with advice, and show_web_view_problem() displays such a text.
 */
#include "platform/windows/webview2_runtime.h"

#include <shlobj.h>

#include "platform/windows/program_path.h"
#include "platform/windows/win32_util.h"

#include <system_error>

namespace kesto::platform::webview2 {

namespace {

constexpr wchar_t kClientKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Reads a string value in two calls: the first asks for the size, the second fetches the text. A
// missing key, a missing value, another value type, or a value that grew between the calls gives
// nullopt, while a value that is present but empty gives an empty string. `view` selects the
// 32-bit or 64-bit registry, and 0 takes the default.
std::optional<std::wstring> read_string(HKEY root, const std::wstring& key, REGSAM view,
                                        const wchar_t* name) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS)
    return std::nullopt;
  std::optional<std::wstring> out;
  DWORD bytes = 0;
  if (RegGetValueW(opened, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) ==
          ERROR_SUCCESS &&
      bytes >= sizeof(wchar_t)) {
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(opened, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) ==
        ERROR_SUCCESS) {
      // The size is in bytes and counts the terminator: "1.2" reports 8 bytes, which makes 4
      // characters, cut back to 3 here. Left in, the zero would become part of the folder name
      // built from the version.
      value.resize(wcsnlen(value.c_str(), value.size()));
      out = std::move(value);
    }
  }
  RegCloseKey(opened);
  return out;
}

// An empty path means that the folder is unknown; callers test for that.
std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::filesystem::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) out = path;
  // Needed after a failed call as well; freeing null does nothing.
  CoTaskMemFree(path);
  return out;
}

// The error_code overload does not throw, so a path that cannot be examined simply counts as no
// file.
bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// A version the updater left behind for an uninstalled runtime, or none at all.
bool is_real_version(std::wstring_view version) {
  return !version.empty() && compare_versions(version, L"0.0.0.0") > 0 &&
         version.find_first_not_of(L"0123456789.") == std::wstring_view::npos;
}

}  // namespace

const wchar_t* const kRuntimeMissingText =
    L"Kesto braucht die Microsoft Edge WebView2 Runtime, die auf diesem Computer nicht "
    L"installiert ist.\n\n"
    L"Sie ist bei Microsoft kostenlos erhältlich:\n"
    L"https://developer.microsoft.com/microsoft-edge/webview2/\n"
    L"(„Evergreen Bootstrapper“ herunterladen und ausführen).\n\n"
    L"Starten Sie Kesto danach erneut.";

namespace {

constexpr wchar_t kRepairRuntime[] =
    L"Installieren oder reparieren Sie die Microsoft Edge WebView2 Runtime "
    L"(https://developer.microsoft.com/microsoft-edge/webview2/) und starten Sie Kesto erneut.";

// The failures that are the data folder's, not the runtime's: no right to write there, no room,
// a read-only medium, a path that leads nowhere.
bool is_folder_fault(HRESULT result) {
  if (result == E_ACCESSDENIED) return true;
  // Win32 error numbers mean something only inside this facility; another facility may use the
  // same low 16 bits for something else. Example: 0x80070070 has facility 7 (Win32) and code 112,
  // ERROR_DISK_FULL, so it counts as a folder fault.
  if (HRESULT_FACILITY(result) != FACILITY_WIN32) return false;
  switch (HRESULT_CODE(result)) {
    case ERROR_ACCESS_DENIED:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_WRITE_PROTECT:
    case ERROR_NOT_READY:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::wstring start_failure_text(StartStep step, HRESULT result,
                                const std::filesystem::path& data_folder) {
  // Brings its own blank lines on both sides, so the sentences around it are joined without any.
  const std::wstring why = L"\n\n" + win32::widen(win32::hresult_text(result)) + L"\n\n";
  const std::wstring folder = L"\n" + data_folder.wstring();
  const std::wstring check_folder =
      L"Prüfen Sie, ob Sie dort schreiben dürfen und genug Platz frei ist, und starten Sie Kesto "
      L"danach erneut.";
  switch (step) {
    case StartStep::kApartment:
      return L"Die Oberfläche von Kesto konnte nicht gestartet werden: COM ließ sich für das "
             L"Fenster nicht einrichten." +
             why + L"Starten Sie Kesto erneut; hilft das nicht, starten Sie den Computer neu.";
    case StartStep::kLoadRuntime:
      return L"Die Microsoft Edge WebView2 Runtime konnte nicht geladen werden." + why +
             kRepairRuntime;
    case StartStep::kDataFolder:
      return L"Der Datenordner von Kesto konnte nicht angelegt werden:" + folder + why +
             check_folder;
    case StartStep::kEnvironment:
      // A file not found at this step is taken as a missing runtime, so the user gets the download
      // hint instead of an error code.
      if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return kRuntimeMissingText;
      if (is_folder_fault(result))
        return L"Kesto kann nicht in seinen Datenordner schreiben:" + folder + why + check_folder;
      // The folder is in use by a browser process started with other settings.
      if (result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE))
        return L"Der Datenordner von Kesto wird noch von einem anderen Vorgang benutzt:" + folder +
               why + L"Schließen Sie Kesto ganz (auch im Infobereich) und starten Sie es erneut.";
      return L"Die Microsoft Edge WebView2 Runtime konnte nicht gestartet werden." + why +
             kRepairRuntime;
    case StartStep::kView:
      return L"Die Ansicht im Fenster von Kesto konnte nicht erstellt werden." + why +
             L"Starten Sie Kesto erneut. Hilft das nicht: " + kRepairRuntime;
    // Leaves the switch for the general text below, which also serves a value outside the
    // enumeration.
    case StartStep::kPage:
      break;
  }
  return L"Die Seite von Kesto konnte nicht vorbereitet werden." + why +
         L"Starten Sie Kesto erneut. Hilft das nicht: " + kRepairRuntime;
}

// Lists the per-user place first, then the per-machine key in both registry views, because
// HKEY_LOCAL_MACHINE\SOFTWARE differs between 32-bit and 64-bit programs. The order matters:
// between equal versions, find_installed_runtime keeps the earlier entry.
std::vector<RuntimeRegistration> runtime_registrations() {
  const std::filesystem::path tail =
      std::filesystem::path(L"Microsoft") / L"EdgeWebView" / L"Application";
  const std::filesystem::path per_user = known_folder(FOLDERID_LocalAppData);
  const std::filesystem::path per_machine = known_folder(FOLDERID_ProgramFilesX86);
  std::vector<RuntimeRegistration> out;
  // An unknown folder has to stay empty. Appending the tail would make the relative path
  // Microsoft\EdgeWebView\Application, which passes the empty check in find_installed_runtime and
  // would be looked up in the current directory.
  out.push_back({HKEY_CURRENT_USER, kClientKey, 0, per_user.empty() ? per_user : per_user / tail});
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    out.push_back({HKEY_LOCAL_MACHINE, kClientKey, view,
                   per_machine.empty() ? per_machine : per_machine / tail});
  }
  return out;
}

std::optional<InstalledRuntime> find_installed_runtime(
    std::span<const RuntimeRegistration> registrations) {
  std::optional<InstalledRuntime> best;
  for (const auto& registration : registrations) {
    auto version = read_string(registration.root, registration.key, registration.view, L"pv");
    if (!version || !is_real_version(*version)) continue;
    // Read through the same view as the version, so that both values come from the same key.
    auto location =
        read_string(registration.root, registration.key, registration.view, L"location");
    // A missing or empty location falls back to the default folder; if that is empty too, the
    // entry is skipped.
    std::filesystem::path folder = location && !location->empty() ? std::filesystem::path(*location)
                                                                  : registration.default_folder;
    if (folder.empty()) continue;
    // Only a runtime whose client DLL is there counts: an update may have moved the version on
    // while the registration still names the old one, or the other way round.
    std::filesystem::path dll =
        folder / *version / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
    if (!is_file(dll)) continue;
    // Strictly greater, so a later entry replaces the best one only with a newer version. `dll`
    // was built before this point, so moving the version out does no harm to it.
    if (!best || compare_versions(*version, best->version) > 0) {
      best = InstalledRuntime{std::move(*version), std::move(dll)};
    }
  }
  return best;
}

std::optional<EnvironmentEntry> find_environment_entry(
    const std::filesystem::path& program_folder,
    std::span<const RuntimeRegistration> registrations) {
  auto runtime = find_installed_runtime(registrations);
  std::filesystem::path loader = program_folder / L"WebView2Loader.dll";
  // The documented loader, when shipped beside us, knows the runtime's rules best (fixed-version
  // runtimes, policies); it still needs an installed runtime, which it finds itself.
  if (is_file(loader)) return EnvironmentEntry{loader, true, runtime ? runtime->version : L""};
  if (runtime) return EnvironmentEntry{runtime->client_dll, false, runtime->version};
  return std::nullopt;
}

// True means that there is something to load, which a loader beside the program already satisfies;
// the runtime itself is not started here.
bool runtime_available() {
  auto self = win32::program_path();
  std::filesystem::path folder = self ? std::filesystem::path(*self).parent_path()
                                      : std::filesystem::path();
  return find_environment_entry(folder, runtime_registrations()).has_value();
}

// Compares part by part as numbers, not as text: "9.10" is newer than "9.9" because 10 > 9,
// although it sorts lower as a string. Returns -1, 0 or 1.
int compare_versions(std::wstring_view a, std::wstring_view b) {
  auto next = [](std::wstring_view& text) -> unsigned long long {
    unsigned long long n = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] != L'.'; ++i) {
      if (text[i] >= L'0' && text[i] <= L'9') n = n * 10 + static_cast<unsigned>(text[i] - L'0');
    }
    // Drops the part together with its dot. A text that is not empty loses at least one character
    // each time, so the loop below ends.
    text.remove_prefix(i < text.size() ? i + 1 : i);
    return n;
  };
  while (!a.empty() || !b.empty()) {
    unsigned long long x = next(a), y = next(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Blocks until the user closes the box. A null owner is allowed and shows it without a parent
// window, as needed when there is no usable main window.
void show_web_view_problem(HWND owner, const std::wstring& text) {
  MessageBoxW(owner, text.c_str(), L"Kesto", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace kesto::platform::webview2
