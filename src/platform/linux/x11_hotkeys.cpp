// The system hot-key facility on X11: passive key grabs on the root window of a connection of
// our own, watched from the main loop. A grab is made for the hot key's modifiers combined with
// each state of CapsLock and NumLock, so the hot key works whatever the lock keys say.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>

#include <algorithm>
#include <vector>

#include "keys/hotkey_text.h"
#include "platform/hotkeys.h"
#include "platform/linux/x11_keymap.h"

namespace kesto::platform {

namespace {

// X reports a refused grab asynchronously, as an error event; while we grab we catch the errors
// of our own connection and hand everything else to the handler that was there before (GTK's).
Display* g_trap_display = nullptr;
int g_trap_error = 0;
XErrorHandler g_previous_handler = nullptr;

int trap_errors(Display* display, XErrorEvent* event) {
  if (display == g_trap_display) {
    if (g_trap_error == 0) g_trap_error = event->error_code;
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) {
    XSync(display, False);
    display_ = display;
    g_trap_display = display;
    g_trap_error = 0;
    g_previous_handler = XSetErrorHandler(trap_errors);
  }
  // Waits for the server's verdict on everything sent so far; the first error code, or 0.
  int finish() {
    XSync(display_, False);
    int error = g_trap_error;
    XSetErrorHandler(g_previous_handler);
    g_trap_display = nullptr;
    done_ = true;
    return error;
  }
  ~ErrorTrap() {
    if (!done_) finish();
  }

 private:
  Display* display_ = nullptr;
  bool done_ = false;
};

class X11HotKeys;

struct DisplaySource {
  GSource base;
  GPollFD poll;
  X11HotKeys* owner;
};

class X11HotKeys final : public HotKeys {
 public:
  explicit X11HotKeys(Display* display) : display_(display) {
    load_modifiers();
    static GSourceFuncs funcs = {&prepare, &check, &dispatch, nullptr, nullptr, nullptr};
    source_ = reinterpret_cast<DisplaySource*>(g_source_new(&funcs, sizeof(DisplaySource)));
    source_->owner = this;
    source_->poll.fd = ConnectionNumber(display_);
    source_->poll.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
    g_source_add_poll(&source_->base, &source_->poll);
    g_source_set_name(&source_->base, "kesto hot keys");
    g_source_attach(&source_->base, g_main_context_default());
  }

  ~X11HotKeys() override {
    for (guint id : pending_) g_source_remove(id);
    g_source_destroy(&source_->base);
    g_source_unref(&source_->base);
    XCloseDisplay(display_);
  }

  std::optional<SystemHotKey> parse(std::string_view text) const override {
    return keys::parse_hotkey_text(text,
                                   [this](keys::KeyCode code) -> std::optional<unsigned long> {
                                     // Side-specific modifiers and keypad positions are the hook's
                                     // business.
                                     if (code >= 256 || keys::is_side_modifier(code))
                                       return std::nullopt;
                                     KeySym sym = x11::keysym_of_vk(display_, code);
                                     if (sym == NoSymbol || XKeysymToKeycode(display_, sym) == 0)
                                       return std::nullopt;
                                     return sym;
                                   });
  }

  std::optional<std::string> register_hotkey(const SystemHotKey& hk) override {
    if (is_registered(hk)) return std::nullopt;
    const KeyCode keycode = XKeysymToKeycode(display_, hk.key);
    if (keycode == 0) return std::string("Diese Taste gibt es auf der Tastatur nicht.");
    const unsigned mods = x_modifiers(hk);
    const Window root = DefaultRootWindow(display_);
    ErrorTrap trap(display_);
    for (unsigned locks : lock_variants())
      XGrabKey(display_, keycode, mods | locks, root, False, GrabModeAsync, GrabModeAsync);
    int error = trap.finish();
    if (error != 0) {
      // Release the variants we may have got; the others belong to someone else.
      ErrorTrap cleanup(display_);
      for (unsigned locks : lock_variants()) XUngrabKey(display_, keycode, mods | locks, root);
      cleanup.finish();
      if (error == BadAccess)
        return std::string(
            "Die Tastenkombination wird bereits von einem anderen Programm verwendet.");
      return std::string("Die Tastenkombination konnte nicht registriert werden (X-Fehler ") +
             std::to_string(error) + ").";
    }
    registered_.push_back(Grab{hk, keycode, mods});
    return std::nullopt;
  }

  std::optional<std::string> unregister_hotkey(const SystemHotKey& hk) override {
    auto it = std::find_if(registered_.begin(), registered_.end(),
                           [&](const Grab& g) { return g.hotkey == hk; });
    if (it == registered_.end()) return std::string("Die Tastenkombination ist nicht registriert.");
    const Window root = DefaultRootWindow(display_);
    ErrorTrap trap(display_);
    for (unsigned locks : lock_variants())
      XUngrabKey(display_, it->keycode, it->mods | locks, root);
    int error = trap.finish();
    if (error != 0)
      return std::string("Die Tastenkombination konnte nicht freigegeben werden (X-Fehler ") +
             std::to_string(error) + ").";
    registered_.erase(it);
    return std::nullopt;
  }

  bool is_registered(const SystemHotKey& hk) const override {
    return std::any_of(registered_.begin(), registered_.end(),
                       [&](const Grab& g) { return g.hotkey == hk; });
  }

  void set_handler(Handler handler) override { handler_ = std::move(handler); }

 private:
  struct Grab {
    SystemHotKey hotkey;
    KeyCode keycode;
    unsigned mods;
  };

  void load_modifiers() {
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (!map) return;
    auto mask_of = [&](KeySym sym) -> unsigned {
      const KeyCode kc = XKeysymToKeycode(display_, sym);
      if (kc == 0) return 0;
      for (int mod = 0; mod < 8; ++mod)
        for (int i = 0; i < map->max_keypermod; ++i)
          if (map->modifiermap[mod * map->max_keypermod + i] == kc) return 1u << mod;
      return 0;
    };
    if (unsigned m = mask_of(XK_Num_Lock)) numlock_ = m;
    if (unsigned m = mask_of(XK_Alt_L)) alt_ = m;
    if (unsigned m = mask_of(XK_Super_L)) super_ = m;
    XFreeModifiermap(map);
  }

  std::array<unsigned, 4> lock_variants() const {
    return {0u, LockMask, numlock_, LockMask | numlock_};
  }

  unsigned x_modifiers(const SystemHotKey& hk) const {
    unsigned m = 0;
    if (hk.modifiers & SystemHotKey::Control) m |= ControlMask;
    if (hk.modifiers & SystemHotKey::Shift) m |= ShiftMask;
    if (hk.modifiers & SystemHotKey::Alt) m |= alt_;
    if (hk.modifiers & SystemHotKey::Super) m |= super_;
    return m;
  }

  void pump() {
    while (XPending(display_) > 0) {
      XEvent ev;
      XNextEvent(display_, &ev);
      if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
        continue;
      }
      if (ev.type != KeyPress && ev.type != KeyRelease) continue;
      const unsigned relevant = ControlMask | ShiftMask | alt_ | super_;
      const unsigned state = ev.xkey.state & relevant;
      for (const Grab& g : registered_) {
        if (g.keycode == ev.xkey.keycode && g.mods == state) {
          if (ev.type == KeyPress) {
            // The press activated our grab, and the server told the focused window that it
            // lost the focus to it. Give the keyboard back at once and let the toolkit see the
            // focus return before the handler asks whether our window has the focus.
            XUngrabKeyboard(display_, ev.xkey.time);
            XSync(display_, False);
            defer(g.hotkey, true);
          } else {
            defer(g.hotkey, false);
          }
          break;
        }
      }
    }
  }

  // Runs the handler from the main loop once the toolkit's pending events are handled.
  void defer(const SystemHotKey& hotkey, bool pressed) {
    struct Call {
      X11HotKeys* self;
      SystemHotKey hotkey;
      bool pressed;
      guint id;
    };
    auto* call = new Call{this, hotkey, pressed, 0};
    call->id = g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          auto& pending = c->self->pending_;
          pending.erase(std::remove(pending.begin(), pending.end(), c->id), pending.end());
          if (c->self->handler_) {
            Handler handler = c->self->handler_;  // the handler may change our grabs
            handler(c->hotkey, c->pressed);
          }
          return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<Call*>(data); });
    pending_.push_back(call->id);
  }

  static gboolean prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    auto* s = reinterpret_cast<DisplaySource*>(source);
    return XPending(s->owner->display_) > 0;
  }
  static gboolean check(GSource* source) {
    auto* s = reinterpret_cast<DisplaySource*>(source);
    if (s->poll.revents & G_IO_IN) return TRUE;
    return XPending(s->owner->display_) > 0;
  }
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<DisplaySource*>(source)->owner->pump();
    return G_SOURCE_CONTINUE;
  }

  Display* display_;
  DisplaySource* source_ = nullptr;
  unsigned numlock_ = Mod2Mask, alt_ = Mod1Mask, super_ = Mod4Mask;
  std::vector<Grab> registered_;
  Handler handler_;
  std::vector<guint> pending_;  // deferred handler calls
};

}  // namespace

HotKeysOrError make_system_hotkeys() {
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return {nullptr,
            "Die Tastenkürzel-Verwaltung konnte keine Verbindung zum X-Server herstellen."};
  return {std::make_unique<X11HotKeys>(display), {}};
}

}  // namespace kesto::platform
