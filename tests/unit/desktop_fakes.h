// Fakes of the desktop's platform pieces for unit tests: a hot-key facility that understands the
// text form like the real one (its keys are the virtual-key codes), an autostart entry and
// preference files that fail on request, and a scripted key source.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/preferences.h"
#include "desktop/shortcut.h"
#include "keys/hotkey_text.h"
#include "platform/autostart.h"
#include "platform/hotkeys.h"
#include "platform/key_source.h"

namespace kesto::testing {

using platform::SystemHotKey;

// Serves modifier families plus one key; refuses "VK" tokens, so that those become chords.
class FakeHotKeys : public platform::HotKeys {
 public:
  std::optional<SystemHotKey> parse(std::string_view text) const override {
    return keys::parse_hotkey_text(
        text, [](keys::KeyCode code) -> std::optional<unsigned long> { return code; },
        [](std::string_view token) {
          return !(token.size() >= 2 && (token[0] == 'V' || token[0] == 'v') &&
                   (token[1] == 'K' || token[1] == 'k'));
        });
  }
  std::optional<std::string> register_hotkey(const SystemHotKey& hk) override {
    ++register_calls;
    if (fail_register) return std::string("belegt");
    if (is_registered(hk)) return std::string("schon registriert");
    registered.push_back(hk);
    return std::nullopt;
  }
  std::optional<std::string> unregister_hotkey(const SystemHotKey& hk) override {
    ++unregister_calls;
    if (fail_unregister) return std::string("freigeben fehlgeschlagen");
    for (auto it = registered.begin(); it != registered.end(); ++it) {
      if (*it == hk) {
        registered.erase(it);
        return std::nullopt;
      }
    }
    return std::string("nicht registriert");
  }
  bool is_registered(const SystemHotKey& hk) const override {
    for (const auto& r : registered)
      if (r == hk) return true;
    return false;
  }
  void set_handler(Handler h) override { handler = std::move(h); }

  std::vector<SystemHotKey> registered;
  Handler handler;
  bool fail_register = false, fail_unregister = false;
  int register_calls = 0, unregister_calls = 0;
};

class FakeAutostart : public platform::Autostart {
 public:
  std::variant<bool, std::string> is_enabled() override {
    if (fail_query) return std::string("Abfrage fehlgeschlagen");
    return enabled;
  }
  std::optional<std::string> enable() override {
    if (fail_set) return std::string("Autostart fehlgeschlagen");
    enabled = true;
    return std::nullopt;
  }
  std::optional<std::string> disable() override {
    if (fail_set) return std::string("Autostart fehlgeschlagen");
    enabled = false;
    return std::nullopt;
  }
  bool enabled = false, fail_query = false, fail_set = false;
};

// Real files, with one step made to fail on request.
class FaultyFiles : public desktop::PreferencesFiles {
 public:
  enum class Step { None, CreateDir, Write, Rename };
  std::optional<std::string> create_directories(const std::filesystem::path& dir) override {
    if (fail == Step::CreateDir) return std::string("Ordner fehlgeschlagen");
    return desktop::real_preferences_files().create_directories(dir);
  }
  std::optional<std::string> write_file(const std::filesystem::path& f,
                                        std::string_view t) override {
    if (fail == Step::Write) return std::string("Schreiben fehlgeschlagen");
    return desktop::real_preferences_files().write_file(f, t);
  }
  std::optional<std::string> rename_file(const std::filesystem::path& a,
                                         const std::filesystem::path& b) override {
    if (fail == Step::Rename) return std::string("Umbenennen fehlgeschlagen");
    return desktop::real_preferences_files().rename_file(a, b);
  }
  Step fail = Step::None;
};

// A key source that opens (or fails to) and then waits for events pushed by the test.
class ScriptedKeySource : public platform::KeySource {
 public:
  struct Script {
    std::mutex lock;
    std::condition_variable cv;
    std::deque<platform::KeyEvent> events;
    std::set<std::uint16_t> down;  // what the key-state query answers
    std::optional<std::string> open_error;
    std::chrono::milliseconds open_delay{0};
    bool closed = false;
    int opened = 0;
  };
  explicit ScriptedKeySource(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  std::optional<std::string> open() override {
    std::this_thread::sleep_for(s_->open_delay);
    std::lock_guard l(s_->lock);
    ++s_->opened;
    return s_->open_error;
  }
  void run(const std::function<void(const platform::KeyEvent&)>& sink) override {
    std::unique_lock l(s_->lock);
    while (true) {
      s_->cv.wait(l, [&] { return !s_->events.empty() || s_->closed; });
      if (s_->closed) return;
      platform::KeyEvent e = s_->events.front();
      s_->events.pop_front();
      if (e.down)
        s_->down.insert(e.vk);
      else
        s_->down.erase(e.vk);
      l.unlock();
      sink(e);
      l.lock();
    }
  }
  // Called from the sink, on the thread of run().
  bool is_key_down(std::uint16_t vk) override {
    std::lock_guard l(s_->lock);
    return s_->down.count(vk) > 0;
  }
  void close() override {
    std::lock_guard l(s_->lock);
    s_->closed = true;
    s_->cv.notify_all();
  }

 private:
  std::shared_ptr<Script> s_;
};

}  // namespace kesto::testing
