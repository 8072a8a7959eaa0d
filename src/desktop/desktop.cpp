/*
 * Connects the page's desktop commands with the hot keys, the chord hook, autostart and the
 * preferences file. The order is create(), attach(), start(): attach() supplies the platform
 * objects that start() uses, and start() builds the state. Until then the commands for preferences
 * and capture answer kMsgNotReady. Hot key and chord presses both end in press_action(), the
 * chord's by way of a post to the main thread. A save applies its changes step by step and undoes
 * them if one fails.
 */
#include "desktop/desktop.h"

#include <system_error>
#include <thread>

#include "bridge/messages.h"
#include "desktop/capture.h"
#include "keys/key_text.h"
#include "platform/native_platform.h"

namespace kesto::desktop {

namespace {

std::optional<platform::SystemHotKey> hotkey_form(const ParsedShortcut& parsed) {
  if (const platform::SystemHotKey* hk = system_hotkey_of(parsed)) return *hk;
  return std::nullopt;
}

// A hot key or an empty shortcut gives nullopt. That is passed to install_chord() too, so a change
// from a chord to another form takes the same path as a new chord.
std::optional<keys::Chord> chord_form(const ParsedShortcut& parsed) {
  if (const keys::Chord* chord = chord_of(parsed)) return *chord;
  return std::nullopt;
}

bridge::CommandError error(std::string text) {
  return bridge::CommandError{std::move(text)};
}

constexpr std::string_view kSave = "save_desktop_preferences";

}  // namespace

// The first three keys are the ones save_desktop_preferences reads back; "warning" only goes out
// to the page.
bridge::Json preferences_json(const Preferences& prefs) {
  bridge::Json j = bridge::Json::object();
  j["autostart"] = prefs.autostart;
  j["closeToTray"] = prefs.closeToTray;
  j["shortcut"] = prefs.shortcut;
  j["warning"] = prefs.warning;
  return j;
}

Desktop::Desktop(HostHooks hooks, std::filesystem::path preferences_dir)
    : hooks_(std::move(hooks)), preferences_dir_(std::move(preferences_dir)) {}

// The object has to be owned by a shared_ptr, or weak_from_this() in attach(), start() and
// start_watchdog() would yield an empty pointer and the callbacks would do nothing.
std::shared_ptr<Desktop> Desktop::create(HostHooks hooks, std::filesystem::path preferences_dir) {
  return std::shared_ptr<Desktop>(new Desktop(std::move(hooks), std::move(preferences_dir)));
}

void Desktop::attach(DesktopPlatform platform) {
  platform_ = std::move(platform);
  // The weak pointer lets the handler be called after the Desktop is gone, and does not keep it
  // alive.
  std::weak_ptr<Desktop> weak = weak_from_this();
  platform_.hotkeys->set_handler([weak](const platform::SystemHotKey& hk, bool pressed) {
    if (auto self = weak.lock()) self->on_hotkey(hk, pressed);
  });
}

void Desktop::start() {
  Preferences loaded = load_preferences(preferences_dir_);
  auto shared = std::make_shared<keyhook::ChordHookShared>();
  std::weak_ptr<Desktop> weak = weak_from_this();
  auto post = hooks_.post_to_main;
  hook_ = std::make_shared<keyhook::HookService>(
      shared, platform_.key_source,
      [weak, post] {
        // The weak pointer is locked only once the posted task runs, so a Desktop destroyed in
        // between is simply skipped.
        if (post)
          post([weak] {
            if (auto self = weak.lock()) self->press_action();
          });
      },
      platform_.hook_answer_timeout);
  // Comes before the state is created because its warning becomes part of that state, and before
  // `loaded` is moved away. A shortcut that cannot be activated does not stop the start.
  std::string warning = activate_stored_shortcut(loaded.shortcut);
  state_ = create_desktop_state(std::move(loaded), std::move(warning), hook_);
}

bool Desktop::close_to_tray_enabled() const {
  return state_ ? desktop::close_to_tray_enabled(*state_) : false;
}

void Desktop::press_action() {
  desktop::press_action(hooks_.window);
}

void Desktop::on_hotkey(const platform::SystemHotKey&, bool pressed) {
  // One action per press: the release is reported as well and must not trigger a second one.
  if (!pressed) return;
  // The hot key is released during a capture, but a press that still gets here must not act. The
  // state may be missing because the handler is set before start() creates it.
  if (state_ && state_->capture_running()) return;
  press_action();
}

// Returns the warning to show, or an empty text on success. The first failure ends it: if the hot
// key cannot be registered, the chord hook is not touched.
std::string Desktop::activate_stored_shortcut(const std::string& text) {
  ParsedShortcut parsed = parse_shortcut(text, *platform_.hotkeys);
  if (const ShortcutError* e = error_of(parsed))
    return std::string(kMsgActivationFailed) + e->message;
  if (const platform::SystemHotKey* hk = system_hotkey_of(parsed)) {
    if (std::optional<std::string> e = platform_.hotkeys->register_hotkey(*hk))
      return std::string(kMsgActivationFailed) + *e;
  }
  if (std::optional<std::string> e = hook_->install_chord(chord_form(parsed)))
    return std::string(kMsgActivationFailed) + *e;
  return {};
}

bridge::CommandResult Desktop::desktop_preferences() {
  if (!state_) return error(std::string(kMsgNotReady));
  Preferences copy;
  {
    // The lock covers only the copy; the autostart query below runs without it.
    std::lock_guard lock(state_->preferences_lock);
    copy = state_->preferences;
  }
  std::variant<bool, std::string> enabled = platform_.autostart->is_enabled();
  if (const std::string* e = std::get_if<std::string>(&enabled)) return error(*e);
  // What the platform reports now replaces the stored flag, since autostart may have been switched
  // outside the app.
  copy.autostart = std::get<bool>(enabled);
  return preferences_json(copy);
}

bridge::CommandResult Desktop::save_desktop_preferences(const bridge::Json& args) {
  if (!state_) return error(std::string(kMsgNotReady));
  // 1. The arguments. The bridge checked that `preferences` is an object; its members are
  // checked here the same way.
  Preferences next;
  if (args.is_object()) {
    for (const char* key : {"autostart", "closeToTray"}) {
      auto it = args.find(key);
      // A missing member takes the default of a fresh Preferences, not the stored value, so the
      // page has to send all the members it wants to keep.
      if (it == args.end()) continue;
      if (!it->is_boolean())
        return error(bridge::invalid_argument(kSave, std::string("preferences.") + key));
      (std::string_view(key) == "autostart" ? next.autostart : next.closeToTray) = it->get<bool>();
    }
    if (auto it = args.find("shortcut"); it != args.end()) {
      if (!it->is_string()) return error(bridge::invalid_argument(kSave, "preferences.shortcut"));
      next.shortcut = it->get<std::string>();
    }
  }
  // 2. and 3. The new shortcut, trimmed and parsed.
  next.shortcut = std::string(keys::trim_whitespace(next.shortcut));
  // Counts bytes after trimming: 256 pass, 257 do not, and an umlaut in UTF-8 takes two.
  if (next.shortcut.size() > 256) return error(std::string(kMsgTooLong));
  platform::HotKeys& hotkeys = *platform_.hotkeys;
  ParsedShortcut parsed = parse_shortcut(next.shortcut, hotkeys);
  if (const ShortcutError* e = error_of(parsed)) return error(e->message);

  // 4. to 6.
  DesktopState& state = *state_;
  // Held to the end, so a capture cannot start or end between the comparison with the current
  // shortcut and the storing of the new one.
  std::lock_guard lock(state.preferences_lock);
  ParsedShortcut current = parse_shortcut(state.preferences.shortcut, hotkeys);
  // A stored shortcut that no longer parses counts as none: there is no hot key to release, and a
  // rollback installs no chord.
  if (error_of(current)) current = std::monostate{};
  const std::optional<platform::SystemHotKey> new_hk = hotkey_form(parsed);
  const std::optional<platform::SystemHotKey> current_hk = hotkey_form(current);
  // A stored warning forces the change. With the same hot key as before and a warning from a
  // failed start, the registration is tried again; without a warning it is left alone.
  const bool must_change = new_hk != current_hk || !state.preferences.warning.empty();

  // Read before anything is changed, so that a rollback can restore it. If the query fails, there
  // is nothing to undo.
  std::variant<bool, std::string> autostart_before = platform_.autostart->is_enabled();
  if (const std::string* e = std::get_if<std::string>(&autostart_before)) return error(*e);
  const bool was_enabled = std::get<bool>(autostart_before);

  // 7. Register the new hot key before anything else changes. A hot key we hold already (the
  // same one, saved again while a warning was stored) is not ours to release on a rollback.
  bool registered_now = false;
  // The old hot key stays registered until every later step has succeeded, so a rollback never has
  // to win it back.
  if (new_hk && must_change && !hotkeys.is_registered(*new_hk)) {
    if (hotkeys.register_hotkey(*new_hk)) return error(std::string(kMsgHotKeyTaken));
    registered_now = true;
  }

  // 8. Apply, stopping at the first failure.
  Preferences saved = next;
  saved.warning.clear();
  const std::filesystem::path temp = preferences_dir_ / kPreferencesTemp;
  // Each later step runs only while `failure` is empty, so the first error text is the one
  // reported.
  std::optional<std::string> failure = state.hook_service->install_chord(chord_form(parsed));
  if (!failure)
    failure = saved.autostart ? platform_.autostart->enable() : platform_.autostart->disable();
  if (!failure) failure = platform_.files->create_directories(preferences_dir_);
  if (!failure) failure = platform_.files->write_file(temp, preferences_to_json(saved));
  // The new content is complete under the temporary name before it takes the real one, so a failed
  // write leaves the previous file as it was.
  if (!failure) failure = platform_.files->rename_file(temp, preferences_dir_ / kPreferencesFile);

  if (failure) {
    // 9. Put everything back the way it was; the repairs' own failures change nothing more.
    (void)state.hook_service->install_chord(chord_form(current));
    if (registered_now) (void)hotkeys.unregister_hotkey(*new_hk);
    (void)(was_enabled ? platform_.autostart->enable() : platform_.autostart->disable());
    std::error_code ignored;  // a half-written temporary file is of no use to anyone
    std::filesystem::remove(temp, ignored);
    return error(*failure);
  }

  // 10.
  if (must_change && current_hk && current_hk != new_hk)
    (void)hotkeys.unregister_hotkey(*current_hk);
  // Memory follows the file, not the other way round. The warning is empty now, so saving the same
  // shortcut again does not touch the hot key.
  state.preferences = saved;
  return preferences_json(saved);
}

bridge::CommandResult Desktop::set_shortcut_capture(bool active) {
  if (!state_) return error(std::string(kMsgNotReady));
  // The raw `this` is enough because the callback is called before this call returns. It runs
  // under the preferences lock and must not wait for the main thread; it only launches a thread.
  std::optional<std::string> e = desktop::set_shortcut_capture(
      *state_, active, *platform_.hotkeys, platform_.capture_window, [this] { start_watchdog(); });
  if (e) return error(*e);
  return bridge::Json(nullptr);
}

void Desktop::start_watchdog() {
  std::weak_ptr<Desktop> weak = weak_from_this();
  auto post = hooks_.post_to_main;
  try {
    // Each start gets its own thread and none is cancelled. With a window of 30 s and starts at 0
    // s and 20 s, the first wakes at 30 s, finds the deadline at 50 s and does nothing; the second
    // ends the capture. The thread holds only copies and a weak pointer, so it may outlive the
    // Desktop.
    std::thread([weak, post, window = platform_.capture_window] {
      std::this_thread::sleep_for(window);
      if (!post) return;
      post([weak] {
        auto self = weak.lock();
        if (self && self->state_)
          desktop::capture_watchdog_fired(*self->state_, *self->platform_.hotkeys);
      });
    }).detach();
  } catch (const std::system_error&) {
    // Without the watchdog the capture still lapses for the hook and the hot-key handler (both
    // read the deadline); the system hot key comes back at the capture's end or the next save.
  }
}

bridge::Json Desktop::native_platform() {
  return std::string(platform::native_platform_name());
}

// The handlers that capture `desktop` share its ownership, so the Desktop lives at least as long
// as they do. All of them run on the main thread, and the declared parameters are what the bridge
// checks before it calls them.
void register_commands(bridge::CommandTable& table, std::shared_ptr<Desktop> desktop) {
  using bridge::ArgType;
  using bridge::Command;
  table.add(
      "desktop_preferences",
      Command{{}, bridge::RunOn::MainThread, [desktop](const bridge::Json&, bridge::Reply reply) {
                reply(desktop->desktop_preferences());
              }});
  table.add("save_desktop_preferences",
            Command{{{"preferences", ArgType::Object}},
                    bridge::RunOn::MainThread,
                    [desktop](const bridge::Json& args, bridge::Reply reply) {
                      // Static, so the choice below can pass a reference to either object without
                      // copying the arguments.
                      static const bridge::Json kEmpty = bridge::Json::object();
                      auto it = args.find("preferences");
                      reply(desktop->save_desktop_preferences(it == args.end() ? kEmpty : *it));
                    }});
  table.add("native_platform",
            Command{{}, bridge::RunOn::MainThread, [](const bridge::Json&, bridge::Reply reply) {
                      reply(Desktop::native_platform());
                    }});
  table.add("set_shortcut_capture",
            Command{{{"active", ArgType::Boolean}},
                    bridge::RunOn::MainThread,
                    [desktop](const bridge::Json& args, bridge::Reply reply) {
                      auto it = args.find("active");
                      // Anything but a true value ends the capture, which is the side that gives
                      // the user the shortcut back.
                      bool active = it != args.end() && it->is_boolean() && it->get<bool>();
                      reply(desktop->set_shortcut_capture(active));
                    }});
}

}  // namespace kesto::desktop
