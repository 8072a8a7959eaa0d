// Measures how long a hidden window takes to be back on screen after its global shortcut: it
// sends the chord with XTest and watches the screen until a region of it holds exactly the pixels
// it held before the window was hidden. Driven line by line on standard input by
// bench/show-bench.js:
//   ref X Y W H                  → "REF <hash>"  (the region of the screen, root coordinates)
//   press KEYS X Y W H HASH      → "SHOWN <mapped ms> <painted ms> <damage events>" or "TIMEOUT"
// KEYS is a chord such as ctrl+shift+F9. The times count from the moment the chord's last key
// went down. The screen is read whenever the X server reports drawing (DAMAGE on the root
// window) and otherwise every 16 ms, so the probe itself keeps the X server as idle as it can.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Area {
  int x = 0, y = 0, w = 0, h = 0;
};

std::uint64_t region_hash(Display* display, const Area& r) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), r.x, r.y, static_cast<unsigned>(r.w),
                            static_cast<unsigned>(r.h), AllPlanes, ZPixmap);
  if (!image) return 0;
  std::uint64_t hash = 1469598103934665603ull;
  for (int row = 0; row < r.h; ++row) {
    const char* line = image->data + static_cast<std::ptrdiff_t>(row) * image->bytes_per_line;
    // Only the colour bytes: the padding byte of a 32-bit pixel is whatever the server left there.
    for (int col = 0; col < r.w; ++col) {
      unsigned long pixel;
      if (image->bits_per_pixel == 32) {
        std::uint32_t value;
        std::memcpy(&value, line + col * 4, 4);
        pixel = value;
      } else {
        pixel = XGetPixel(image, col, row);
      }
      hash = (hash ^ (pixel & 0xffffff)) * 1099511628211ull;
    }
  }
  XDestroyImage(image);
  return hash;
}

std::vector<KeyCode> chord_keys(Display* display, const std::string& chord) {
  std::vector<KeyCode> keys;
  std::stringstream in(chord);
  std::string part;
  while (std::getline(in, part, '+')) {
    std::string name = part == "ctrl" ? "Control_L" : part == "shift" ? "Shift_L" : part == "alt" ? "Alt_L" : part;
    KeySym sym = XStringToKeysym(name.c_str());
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (!code) return {};
    keys.push_back(code);
  }
  return keys;
}

double ms_since(Clock::time_point start, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - start).count();
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "show_probe: no X display\n");
    return 1;
  }
  int damage_event = 0, damage_error = 0, xtest_event = 0, xtest_error = 0, major = 0, minor = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error) ||
      !XTestQueryExtension(display, &xtest_event, &xtest_error, &major, &minor)) {
    std::fprintf(stderr, "show_probe: the X server lacks DAMAGE or XTest\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  Damage damage = XDamageCreate(display, root, XDamageReportRawRectangles);
  XSync(display, False);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "ref") {
      Area r;
      in >> r.x >> r.y >> r.w >> r.h;
      std::printf("REF %llu\n", static_cast<unsigned long long>(region_hash(display, r)));
    } else if (command == "press") {
      std::string chord;
      Area r;
      unsigned long long want = 0;
      in >> chord >> r.x >> r.y >> r.w >> r.h >> want;
      std::vector<KeyCode> keys = chord_keys(display, chord);
      if (keys.empty()) {
        std::printf("ERROR unknown keys %s\n", chord.c_str());
        std::fflush(stdout);
        continue;
      }
      // Whatever was drawn before the press is of no interest.
      while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
      }
      for (std::size_t i = 0; i + 1 < keys.size(); ++i) XTestFakeKeyEvent(display, keys[i], True, CurrentTime);
      XSync(display, False);
      XTestFakeKeyEvent(display, keys.back(), True, CurrentTime);
      XFlush(display);
      const Clock::time_point pressed = Clock::now();
      for (auto it = keys.rbegin(); it != keys.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
      XFlush(display);

      double mapped = -1;
      int damages = 0;
      bool painted = false;
      Clock::time_point last_look = pressed;
      Clock::time_point seen = pressed;
      while (!painted && ms_since(pressed, Clock::now()) < 10000) {
        bool drawn = false;
        while (XPending(display)) {
          XEvent event;
          XNextEvent(display, &event);
          if (event.type == MapNotify && mapped < 0) mapped = ms_since(pressed, Clock::now());
          if (event.type == damage_event + XDamageNotify) {
            const auto* notify = reinterpret_cast<XDamageNotifyEvent*>(&event);
            const XRectangle& a = notify->area;
            if (a.x < r.x + r.w && a.x + a.width > r.x && a.y < r.y + r.h && a.y + a.height > r.y) {
              drawn = true;
              damages += 1;
            }
          }
        }
        Clock::time_point now = Clock::now();
        if (drawn || ms_since(last_look, now) >= 16) {
          // The frame counts from when the server said it was drawn, not from when it was read.
          seen = now;
          last_look = now;
          if (region_hash(display, r) == want) {
            painted = true;
            break;
          }
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 16);
      }
      if (painted) {
        std::printf("SHOWN %.2f %.2f %d\n", mapped, ms_since(pressed, seen), damages);
      } else {
        std::printf("TIMEOUT\n");
      }
    } else {
      std::printf("ERROR unknown command\n");
    }
    std::fflush(stdout);
  }
  XDamageDestroy(display, damage);
  XCloseDisplay(display);
  return 0;
}
