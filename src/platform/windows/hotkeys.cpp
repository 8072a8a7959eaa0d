// The system hot-key facility on Windows: RegisterHotKey on a message window of the main thread.
// The key symbol of a hot key is its virtual-key code. A press (WM_HOTKEY) also hands this
// process the right to bring its window to the foreground, which the handler's show uses.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "keys/hotkey_text.h"
#include "platform/hotkeys.h"
#include "platform/windows/win32_util.h"

namespace kesto::platform {

namespace {

class Win32HotKeys final : public HotKeys {
 public:
  Win32HotKeys()
      : window_([this](UINT message, WPARAM w, LPARAM) -> std::optional<LRESULT> {
          if (message != WM_HOTKEY) return std::nullopt;
          on_hotkey(static_cast<int>(w));
          return 0;
        }) {}

  ~Win32HotKeys() override {
    for (const Registration& r : registered_) UnregisterHotKey(window_.handle(), r.id);
  }

  bool ready() const { return window_.handle() != nullptr; }

  std::optional<SystemHotKey> parse(std::string_view text) const override {
    return keys::parse_hotkey_text(
        text, [](keys::KeyCode code) -> std::optional<unsigned long> {
          // Side-specific modifiers and keypad positions are the hook's business.
          if (code == 0 || code >= 256 || keys::is_side_modifier(code)) return std::nullopt;
          return code;
        });
  }

  std::optional<std::string> register_hotkey(const SystemHotKey& hk) override {
    if (is_registered(hk)) return std::nullopt;
    const int id = next_id_;
    // No repeats: holding the keys must not toggle the window back and forth.
    if (!RegisterHotKey(window_.handle(), id, win_modifiers(hk) | MOD_NOREPEAT,
                        static_cast<UINT>(hk.key))) {
      const DWORD error = GetLastError();
      if (error == ERROR_HOTKEY_ALREADY_REGISTERED)
        return std::string(
            "Die Tastenkombination wird bereits von einem anderen Programm verwendet.");
      return "Die Tastenkombination konnte nicht registriert werden: " + win32::error_text(error);
    }
    next_id_ = next_id_ >= 0xBFFF ? 1 : next_id_ + 1;
    registered_.push_back({hk, id});
    return std::nullopt;
  }

  std::optional<std::string> unregister_hotkey(const SystemHotKey& hk) override {
    auto it = std::find_if(registered_.begin(), registered_.end(),
                           [&](const Registration& r) { return r.hotkey == hk; });
    if (it == registered_.end()) return std::string("Die Tastenkombination ist nicht registriert.");
    if (!UnregisterHotKey(window_.handle(), it->id))
      return "Die Tastenkombination konnte nicht freigegeben werden: " +
             win32::error_text(GetLastError());
    registered_.erase(it);
    return std::nullopt;
  }

  bool is_registered(const SystemHotKey& hk) const override {
    return std::any_of(registered_.begin(), registered_.end(),
                       [&](const Registration& r) { return r.hotkey == hk; });
  }

  void set_handler(Handler handler) override { handler_ = std::move(handler); }

 private:
  struct Registration {
    SystemHotKey hotkey;
    int id;
  };

  static UINT win_modifiers(const SystemHotKey& hk) {
    UINT m = 0;
    if (hk.modifiers & SystemHotKey::Control) m |= MOD_CONTROL;
    if (hk.modifiers & SystemHotKey::Alt) m |= MOD_ALT;
    if (hk.modifiers & SystemHotKey::Shift) m |= MOD_SHIFT;
    if (hk.modifiers & SystemHotKey::Super) m |= MOD_WIN;
    return m;
  }

  void on_hotkey(int id) {
    auto it = std::find_if(registered_.begin(), registered_.end(),
                           [&](const Registration& r) { return r.id == id; });
    if (it == registered_.end() || !handler_) return;
    const SystemHotKey hotkey = it->hotkey;
    Handler handler = handler_;  // the handler may change the registrations
    handler(hotkey, true);
  }

  win32::MessageWindow window_;
  std::vector<Registration> registered_;
  int next_id_ = 1;
  Handler handler_;
};

}  // namespace

HotKeysOrError make_system_hotkeys() {
  auto hotkeys = std::make_unique<Win32HotKeys>();
  if (!hotkeys->ready())
    return {nullptr, "Die Tastenkürzel-Verwaltung konnte nicht eingerichtet werden: " +
                         win32::error_text(GetLastError())};
  return {std::move(hotkeys), {}};
}

}  // namespace kesto::platform
