// Exact key events for tests: XTest with real key codes (xdotool would add modifier presses of
// its own and toggle NumLock for keypad keys).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace kesto::testing {

// X key codes of a pc105 keyboard with evdev codes (Xvfb's default).
namespace kc {
inline constexpr unsigned ControlL = 37, ControlR = 105, ShiftL = 50, ShiftR = 62, AltL = 64,
                          Return = 36, KPEnter = 104, KP1 = 87, End = 115, NumLock = 77, F = 41,
                          K = 45, V = 55, X = 53;
}

class TestKeyboard {
 public:
  // `pace` leaves time between events, as a person's fingers do: the hook asks the key state
  // of the present moment, which must not be ahead of the event it is handling.
  explicit TestKeyboard(std::chrono::milliseconds pace = std::chrono::milliseconds(0))
      : display_(XOpenDisplay(nullptr)), pace_(pace) {}
  ~TestKeyboard() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  ::Display* display() const { return display_; }
  void down(unsigned keycode) { send(keycode, true); }
  void up(unsigned keycode) { send(keycode, false); }
  void tap(unsigned keycode) {
    down(keycode);
    up(keycode);
  }

 private:
  void send(unsigned keycode, bool press) {
    XTestFakeKeyEvent(display_, keycode, press ? True : False, CurrentTime);
    XSync(display_, False);
    if (pace_.count() > 0) std::this_thread::sleep_for(pace_);
  }
  ::Display* display_;
  std::chrono::milliseconds pace_;
};

// Runs the default main context until `done`. The limit only ends a wait that would never end:
// on a busy machine a key event or a bus signal can take seconds to arrive, and every caller
// waits for something that must come.
inline bool iterate_until(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace kesto::testing
