// The real kesto under a real window manager (openbox): the shortcut, a tray click and a later
// start each bring the window to the front with the keyboard focus, while another program's
// window had both. The focus requests carry a time, which window managers with focus-stealing
// prevention need to honour them.
#include <gtest/gtest.h>
// After gtest: X11's macros (None, Bool, …) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "support/host_process.h"
#include "support/tray_host.h"
#include "x11_test_keyboard.h"

namespace kesto::testing {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTitle = "Kesto";

// The desktop preferences of the test session with a stored shortcut, put back afterwards.
class StoredShortcut {
 public:
  StoredShortcut() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    file_ = fs::path(config ? config : std::string(std::getenv("HOME")) + "/.config") /
            "app.kesto.desktop" / "desktop-preferences.json";
    fs::create_directories(file_.parent_path());
    if (fs::exists(file_)) {
      std::ifstream in(file_);
      saved_ = std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream(file_)
        << R"({"autostart":false,"closeToTray":false,"shortcut":"Control+Shift+KeyK"})";
  }
  ~StoredShortcut() {
    if (saved_)
      std::ofstream(file_) << *saved_;
    else
      fs::remove(file_);
  }

 private:
  fs::path file_;
  std::optional<std::string> saved_;
};

// The window manager's view of the screen, and another program's window to compete with.
class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (other_) XDestroyWindow(display_, other_);
    if (display_) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  Window root_window_property(const char* name, bool last_of_list = false) {
    Atom type;
    int format;
    unsigned long items = 0, after;
    unsigned char* data = nullptr;
    Window found = None;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom(name), 0, 4096, False,
                           XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
        data && items > 0) {
      found = reinterpret_cast<unsigned long*>(data)[last_of_list ? items - 1 : 0];
    }
    if (data) XFree(data);
    return found;
  }
  bool window_manager_runs() { return root_window_property("_NET_SUPPORTING_WM_CHECK") != None; }
  Window active() { return root_window_property("_NET_ACTIVE_WINDOW"); }
  Window topmost() { return root_window_property("_NET_CLIENT_LIST_STACKING", true); }

  // A plain window of another program, large enough to cover kesto's.
  Window other() {
    if (other_) return other_;
    other_ =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1500, 950, 0, 0, 0xffffff);
    XStoreName(display_, other_, "Andere");
    XMapWindow(display_, other_);
    XFlush(display_);
    return other_;
  }

  // Hands the focus to `window` the way a pager or task bar does.
  void activate(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: honoured whatever the window manager's policy
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
  }

  template <typename Pred>
  bool wait_until(Pred done) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }
  ::Display* display_;
  Window other_ = None;
};

void activate_tray_item(pid_t pid) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(bus);
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1";
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
      g_variant_new("(ii)", 10, 10), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  EXPECT_TRUE(reply) << (error ? error->message : "");
  if (reply) g_variant_unref(reply);
  if (error) g_error_free(error);
  g_object_unref(bus);
}

TEST(HostFocus, ShortcutTrayAndLaterStartBringTheWindowToTheFront) {
  Screen screen;
  ASSERT_TRUE(screen.open());
  ASSERT_TRUE(fs::exists("/usr/bin/openbox")) << "openbox is installed by scripts/setup";
  ASSERT_FALSE(screen.window_manager_runs()) << "another window manager runs on this display";
  Child wm({"/usr/bin/openbox", "--sm-disable"});
  ASSERT_TRUE(screen.wait_until([&] { return screen.window_manager_runs(); }));

  StoredShortcut shortcut;
  TrayHost panel;
  Display windows;
  Child host({KESTO_BIN});
  ASSERT_TRUE(windows.wait_for(kTitle, true, 1)) << "no window \"Kesto\" appeared";
  const Window kesto = windows.windows(kTitle, true).at(0);
  ASSERT_TRUE(panel.wait_for_item(host.pid(), kPatience));

  TestKeyboard keys(std::chrono::milliseconds(10));
  ASSERT_TRUE(keys.ok());
  struct Case {
    const char* name;
    std::function<void()> ask;
  };
  const Case cases[] = {
      {"shortcut",
       [&] {
         keys.down(kc::ControlL), keys.down(kc::ShiftL), keys.tap(kc::K);
         keys.up(kc::ShiftL), keys.up(kc::ControlL);
       }},
      {"tray click", [&] { activate_tray_item(host.pid()); }},
      {"later start",
       [&] {
         Child later({KESTO_BIN});
         EXPECT_EQ(later.wait_exit(), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Window other = screen.other();
    screen.activate(other);
    ASSERT_TRUE(screen.wait_until([&] { return screen.active() == other; }));
    ASSERT_TRUE(screen.wait_until([&] { return screen.topmost() == other; }));
    c.ask();
    EXPECT_TRUE(screen.wait_until([&] { return screen.active() == kesto; }))
        << "the focus stayed with " << screen.active();
    EXPECT_TRUE(screen.wait_until([&] { return screen.topmost() == kesto; }));
  }
}

}  // namespace
}  // namespace kesto::testing
