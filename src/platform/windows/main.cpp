// The kesto executable on Windows (a GUI program: no console window).
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "host/desktop_facilities.h"
#include "host/launch.h"
#include "host/startup.h"
#include "platform/credential_vault.h"
#include "platform/windows/console_output.h"
#include "platform/windows/install_folder.h"
#include "platform/windows/program_path.h"
#include "platform/windows/scheme_registration.h"
#include "platform/windows/win32_util.h"
#include "session/session_store.h"
#include "platform/windows/webview2_content.h"
#include "platform/windows/webview2_runtime.h"
#include "platform/windows/windows_platform.h"

namespace {

// The installer's two steps, so that the registry entries come from this program alone: the
// callback scheme for this very file; on uninstalling the scheme, the autostart entry and the
// stored session token, which would otherwise outlive the program in the Credential Manager.
constexpr std::string_view kRegister = "--register";
constexpr std::string_view kUnregister = "--unregister";
constexpr std::string_view kProtectFolder = "--protect-folder";
const std::vector<kesto::host::ExtraOption> kInstallerOptions = {
    {kRegister, "kesto:// für dieses Programm anmelden (bei der Installation)"},
    {kUnregister, "kesto://, Autostart und Anmeldung entfernen (bei der Deinstallation)"},
    {kProtectFolder, "ORDNER nur diesem Benutzer überlassen (vor der Installation)"},
};

// The step's status for the installer; a failure's text on standard output, which the installer
// shows in its log.
std::optional<int> installer_step(const std::vector<std::string>& args) {
  namespace win32 = kesto::platform::win32;
  const bool protect = args.size() == 3 && args[1] == kProtectFolder;
  if (!protect && (args.size() != 2 || (args[1] != kRegister && args[1] != kUnregister)))
    return std::nullopt;
  const std::string scheme(kesto::config::deep_link().scheme);
  std::optional<std::string> error;
  if (protect) {
    // The folder as the installer named it, from the UTF-16 command line.
    error = win32::protect_install_folder(std::filesystem::path(win32::widen(args[2])));
  } else if (args[1] == kRegister) {
    if (std::optional<std::wstring> program = win32::program_path())
      error = win32::register_url_scheme(scheme, *program);
    else
      error = "Der Programmpfad ist unbekannt: " + win32::error_text(GetLastError());
  } else {
    // Each is removed even when another one fails.
    auto add = [&error](std::optional<std::string> more) {
      if (more) error = error ? *error + "\n" + *more : *more;
    };
    add(win32::unregister_url_scheme(scheme));
    add(kesto::host::autostart_entry()->disable());
    const std::string token = kesto::session::session_target(
        kesto::config::identity().app_id, kesto::config::endpoints().api_base);
    if (kesto::platform::make_system_credential_vault()->remove(token) ==
        kesto::platform::VaultStatus::Failed)
      add("Die gespeicherte Anmeldung konnte nicht entfernt werden.");
  }
  if (!error) return EXIT_SUCCESS;
  win32::write_standard_output("kesto: " + *error + "\n");
  return EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any window, whichever path this start takes. When the system refuses every kind of
  // awareness the program still works, drawn scaled by the system.
  kesto::platform::win32::become_dpi_aware();
  // The C runtime's argv is in the ANSI code page; the host reads UTF-8, which the platform takes
  // from the UTF-16 command line.
  std::vector<std::string> args = kesto::platform::win32::command_line_arguments();
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  if (!args.empty()) {
    argc = static_cast<int>(args.size());
    argv = pointers.data();
  }

  // "--help" and "--version" answer whoever started us, before any window or the running
  // instance is touched; a GUI program has no standard output of its own (console_output.h).
  if (auto answer = kesto::host::informational_answer(args, kesto::config::identity().version,
                                                      kesto::config::deep_link().scheme,
                                                      kInstallerOptions)) {
    return kesto::platform::win32::write_standard_output(*answer) ? EXIT_SUCCESS : EXIT_FAILURE;
  }
  // Neither needs the web view runtime or touches the running instance.
  if (std::optional<int> status = installer_step(args)) return *status;

  // Without the WebView2 runtime there is no page to show: say so and end before the single
  // instance, the tray icon, the hot key or the window exist, so that none of them flashes up.
  namespace webview2 = kesto::platform::webview2;
  if (!webview2::runtime_available()) {
    webview2::show_web_view_problem(nullptr, webview2::kRuntimeMissingText);
    return EXIT_FAILURE;
  }

  return kesto::host::run(
      argc, argv, kesto::platform::windows_platform(kesto::platform::webview2::web_view_content()));
}
