// The kesto executable on Windows (a GUI program: no console window).
#include <cstdlib>

#include "config/app_config.h"
#include "host/launch.h"
#include "host/startup.h"
#include "platform/windows/console_output.h"
#include "platform/windows/webview2_content.h"
#include "platform/windows/webview2_runtime.h"
#include "platform/windows/windows_platform.h"

int main(int argc, char** argv) {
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
                                                      kesto::config::deep_link().scheme)) {
    return kesto::platform::win32::write_standard_output(*answer) ? EXIT_SUCCESS : EXIT_FAILURE;
  }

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
