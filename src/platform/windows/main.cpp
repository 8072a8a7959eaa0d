// The kesto executable on Windows (a GUI program: no console window).
#include "host/startup.h"
#include "platform/windows/webview2_content.h"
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
  return kesto::host::run(
      argc, argv, kesto::platform::windows_platform(kesto::platform::webview2::web_view_content()));
}
