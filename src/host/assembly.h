// The one place where the program's parts are put together: every command of the table, and the
// desktop integration's share of the setup routine (autostart and hot-key facilities, preferences
// and stored shortcut, DesktopState) with the close-to-tray flag it keeps.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/command.h"
#include "host/app_context.h"
#include "platform/platform.h"

namespace kesto::desktop {
class Desktop;
}
namespace kesto::session {
class ReadAhead;
}

namespace kesto::host {

struct AssemblyHooks {
  std::function<void(std::function<void()>)> post_to_main;
  std::function<platform::MainWindow*()> main_window;  // nullptr before it exists
};

class Assembly {
 public:
  Assembly(const AppContext& context, const platform::Platform& platform, AssemblyHooks hooks);
  ~Assembly();

  // Start-up step 1: the host commands, under their names.
  void register_commands(bridge::CommandTable& table);
  // Once this start is the only one: reads the stored session token on a thread of its own, so
  // the page's first read_session finds it ready.
  void read_session_ahead();
  // The page has loaded: a token read ahead that it did not ask for is not kept any longer.
  void page_loaded();

  // Setup routine steps 1 and 2. An error text when a facility cannot be attached.
  std::optional<std::string> attach_facilities();
  // Setup routine step 3: load_preferences, activate_stored_shortcut, create_desktop_state.
  void load_desktop_state();
  // Read at every close request, so a saved change applies to the next close.
  bool close_to_tray_enabled() const;

 private:
  const AppContext& context_;
  const platform::Platform& platform_;
  AssemblyHooks hooks_;
  std::shared_ptr<desktop::Desktop> desktop_;
  std::shared_ptr<session::ReadAhead> read_ahead_;
};

}  // namespace kesto::host
