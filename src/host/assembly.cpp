/*
 * Connects the main window, the configuration folder, the session commands and the desktop
 * integration. The constructor creates the desktop object; register_commands then fills the table
 * and keeps the read-ahead object, which read_session_ahead starts and page_loaded drops. The
 * remaining methods pass through to the desktop object, whose facilities must be attached before
 * its state is loaded.
 */
#include "host/assembly.h"

#include "desktop/desktop.h"
#include "host/desktop_facilities.h"
#include "host/visibility.h"
#include "session/session_store.h"

namespace kesto::host {

namespace {

desktop::MainWindowOps window_ops(const AssemblyHooks& hooks) {
  // The callbacks hold their own copy of the getter and ask it on each call, so they can be made
  // before the window exists. Without a window the queries answer nothing.
  auto window = hooks.main_window;
  return desktop::MainWindowOps{
      .exists = [window] { return window() != nullptr; },
      .is_visible = [window]() -> std::optional<bool> {
        if (auto* w = window()) return w->is_visible();
        return std::nullopt;
      },
      .is_minimised = [window]() -> std::optional<bool> {
        if (auto* w = window()) return w->is_minimised();
        return std::nullopt;
      },
      .is_focused = [window]() -> std::optional<bool> {
        if (auto* w = window()) return w->is_focused();
        return std::nullopt;
      },
      .show = [window] { show_main_window(window()); },
      .hide = [window] { hide_main_window(window()); },
  };
}

}  // namespace

// context and platform are kept as references and must outlive this object.
Assembly::Assembly(const AppContext& context, const platform::Platform& platform,
                   AssemblyHooks hooks)
    : context_(context), platform_(platform), hooks_(std::move(hooks)) {
  // Joined as paths: the user's folder must not pass through text in some code page.
  desktop_ = desktop::Desktop::create(
      {hooks_.post_to_main, window_ops(hooks_)},
      platform_.user_config_dir() / std::string(context_.identity.app_id));
}

Assembly::~Assembly() = default;

void Assembly::register_commands(bridge::CommandTable& table) {
  // Until this has run, read_ahead_ is null and both methods that use it do nothing.
  read_ahead_ = session::register_commands(table, platform::make_system_credential_vault(),
                                           std::string(context_.identity.app_id),
                                           std::string(context_.endpoints.api_base));
  desktop::register_commands(table, desktop_);
}

void Assembly::read_session_ahead() {
  if (read_ahead_) read_ahead_->start();
}

void Assembly::page_loaded() {
  if (read_ahead_) read_ahead_->drop();
}

std::optional<std::string> Assembly::attach_facilities() {
  return attach_desktop_facilities(*desktop_);
}

void Assembly::load_desktop_state() {
  desktop_->start();
}

bool Assembly::close_to_tray_enabled() const {
  return desktop_->close_to_tray_enabled();
}

}  // namespace kesto::host
