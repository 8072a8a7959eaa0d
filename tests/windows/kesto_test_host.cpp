// A test-only Windows host: the real start-up, single instance, tray, hot key and main window,
// with a window content that writes the host's events to standard output ("EVENT <name>
// <payload>" lines) in place of the web view, which wine cannot run. The product executable
// thereby carries no test hooks.
#include <string>
#include <vector>

#include "host/startup.h"
#include "platform/windows/console_output.h"
#include "platform/windows/windows_platform.h"

namespace {

class EventRecorder final : public kesto::platform::win32::WindowContent {
 public:
  void resize(int, int) override {}
  void focus() override {}
  void send_event(std::string_view event, const nlohmann::json& payload) override {
    kesto::platform::win32::write_standard_output("EVENT " + std::string(event) + " " +
                                                  payload.dump() + "\n");
  }
};

}  // namespace

int main(int argc, char** argv) {
  kesto::platform::win32::become_dpi_aware();
  std::vector<std::string> args = kesto::platform::win32::command_line_arguments();
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  if (!args.empty()) {
    argc = static_cast<int>(args.size());
    argv = pointers.data();
  }
  return kesto::host::run(
      argc, argv,
      kesto::platform::windows_platform(
          [](HWND, kesto::platform::EventLoop&, kesto::platform::WebViewSetup)
              -> std::unique_ptr<kesto::platform::win32::WindowContent> {
            return std::make_unique<EventRecorder>();
          }));
}
