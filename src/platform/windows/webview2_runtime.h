// Finding the Microsoft Edge WebView2 Runtime: WebView2Loader.dll beside the program, or the
// installed runtime's own client DLL found through its EdgeUpdate registration. Plain registry
// and file lookups, so that they can be tried with registrations of a test's own making.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesto::platform::webview2 {

// One place an installation of the runtime registers itself ("pv" is its version, "location"
// its folder when given), and the folder that kind of installation lives in otherwise.
struct RuntimeRegistration {
  HKEY root;
  std::wstring key;
  REGSAM view;  // KEY_WOW64_32KEY, KEY_WOW64_64KEY or 0
  std::filesystem::path default_folder;
};

struct InstalledRuntime {
  std::wstring version;
  std::filesystem::path client_dll;  // <folder>\<version>\EBWebView\x64\EmbeddedBrowserWebView.dll
};

// How this program creates its web view environment.
struct EnvironmentEntry {
  std::filesystem::path dll;
  bool loader = false;   // WebView2Loader.dll (documented export) or the runtime's client DLL
  std::wstring version;  // of the installed runtime, when one was found
};

// The runtime's registrations on this computer: per user, then per machine in both registry
// views (the machine-wide runtime is registered by a 32-bit updater, under WOW6432Node).
std::vector<RuntimeRegistration> runtime_registrations();

// The newest registered runtime whose client DLL is really there; nullopt when there is none.
std::optional<InstalledRuntime> find_installed_runtime(
    std::span<const RuntimeRegistration> registrations);

// WebView2Loader.dll in `program_folder` first, else the newest installed runtime; nullopt when
// the runtime is missing.
std::optional<EnvironmentEntry> find_environment_entry(
    const std::filesystem::path& program_folder,
    std::span<const RuntimeRegistration> registrations);

// Whether this program finds a runtime to create its web view with (beside it or installed).
bool runtime_available();

// Orders dotted version texts by their numbers: negative, zero or positive like strcmp.
int compare_versions(std::wstring_view a, std::wstring_view b);

// What the user reads when the runtime is missing (German, with where to get it).
extern const wchar_t* const kRuntimeMissingText;

// The steps of making the web view, each of which may fail on its own.
enum class StartStep {
  kApartment,    // the thread's COM apartment
  kLoadRuntime,  // loading the runtime's DLL and finding its entry point
  kDataFolder,   // making the folder of the page's stored data
  kEnvironment,  // the runtime's environment (its browser process)
  kView,         // the view inside the window (the controller)
  kPage,         // preparing the page (settings, the injected scripts)
};

// What the user reads when `step` failed with `result`: what failed, in German, the system's own
// text for the result, and what helps. Only a runtime that is missing or broken asks for the
// runtime to be installed again; a data folder that cannot be written names the folder.
std::wstring start_failure_text(StartStep step, HRESULT result,
                                const std::filesystem::path& data_folder);

// Tells the user in a message box; returns when it is closed.
void show_web_view_problem(HWND owner, const std::wstring& text);

}  // namespace kesto::platform::webview2
