// The tray and close-to-tray in the real host, driven through the protocol a panel speaks: the
// StatusNotifierItem's Activate and the dbusmenu's Event on the item the host exports.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/host_process.h"
#include "support/tray_host.h"

namespace kesto::testing {
namespace {

constexpr const char* kTitle = "Kesto";

class Bus {
 public:
  Bus() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
  ~Bus() {
    if (bus_) g_object_unref(bus_);
  }

  GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method,
                 GVariant* params) {
    GError* error = nullptr;
    GVariant* result =
        g_dbus_connection_call_sync(bus_, dest.c_str(), path, iface, method, params, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (error) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return result;
  }

  // The tray item of a process, once it is on the bus.
  std::optional<std::string> tray_of(pid_t pid) {
    std::string name = "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1";
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      GVariant* owner = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameHasOwner", g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
          nullptr, nullptr);
      gboolean has = FALSE;
      if (owner) {
        g_variant_get(owner, "(b)", &has);
        g_variant_unref(owner);
      }
      if (has) return name;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }

  // A round trip through the item's process: what reached that process before is handled.
  void sync_with(const std::string& item) {
    if (GVariant* r = call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id")))
      g_variant_unref(r);
  }

  void activate(const std::string& item) {
    if (GVariant* r = call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                           g_variant_new("(ii)", 10, 10)))
      g_variant_unref(r);
  }

  // Chooses the menu item with this label, as a click in the panel's menu does.
  void choose(const std::string& item, const std::string& label) {
    GVariant* layout = call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_TRUE(layout);
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    int found = -1;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* entry = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* props = nullptr;
      g_variant_get(entry, "(i@a{sv}av)", &id, &props, nullptr);
      const gchar* text = "";
      g_variant_lookup(props, "label", "&s", &text);
      if (label == text) found = id;
      g_variant_unref(props);
      g_variant_unref(entry);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    ASSERT_GE(found, 0) << "no menu item " << label;
    if (GVariant* r = call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", found, "clicked", g_variant_new_int32(0), 0u)))
      g_variant_unref(r);
  }

 private:
  GDBusConnection* bus_;
};

// The desktop preferences of the test session, with close-to-tray on while the test runs.
class CloseToTray {
 public:
  CloseToTray() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    dir_ = std::filesystem::path(config ? config : std::string(std::getenv("HOME")) + "/.config") /
           "app.kesto.desktop";
    file_ = dir_ / "desktop-preferences.json";
    std::filesystem::create_directories(dir_);
    if (std::filesystem::exists(file_)) {
      std::ifstream in(file_);
      saved_ = std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream(file_) << R"({"autostart":false,"closeToTray":true})";
  }
  ~CloseToTray() {
    if (saved_)
      std::ofstream(file_) << *saved_;
    else
      std::filesystem::remove(file_);
  }

 private:
  std::filesystem::path dir_, file_;
  std::optional<std::string> saved_;
};

TEST(HostTray, CloseToTrayHidesTheTrayBringsBackAndQuitEndsWithZero) {
  CloseToTray preference;
  Display display;
  Bus bus;
  TrayHost panel;
  Child host({KESTO_PROBE_HOST});
  ASSERT_TRUE(host.wait_line("PROBE ready "));
  ASSERT_TRUE(display.wait_for(kTitle, true, 1));
  auto item = bus.tray_of(host.pid());
  ASSERT_TRUE(item) << "no tray item on the bus";
  ASSERT_TRUE(panel.wait_for_item(host.pid(), kPatience)) << "the item never registered";
  bus.sync_with(*item);  // the host has seen its registration accepted

  // The close request hides the window after telling the page; the program stays.
  display.request_close(display.windows(kTitle, true).at(0));
  EXPECT_TRUE(host.wait_line("PROBE hidden "));
  EXPECT_TRUE(display.wait_for(kTitle, true, 0));
  EXPECT_FALSE(host.wait_exit(0ms));

  // A left click on the tray icon brings it back.
  bus.activate(*item);
  EXPECT_TRUE(display.wait_for(kTitle, true, 1));

  // "kesto beenden": the program ends with 0, without another kesto:hidden.
  bus.choose(*item, "kesto beenden");
  EXPECT_EQ(host.wait_exit(), 0);
  int hidden = 0;
  for (const auto& line : host.lines()) hidden += line.rfind("PROBE hidden ", 0) == 0;
  EXPECT_EQ(hidden, 1);
}

// A desktop without a tray host (no StatusNotifierWatcher): a hidden window could never be brought
// back nor the program quit, so the close ends the program as with close-to-tray off.
TEST(HostTray, CloseToTrayWithoutATrayHostEndsTheProgram) {
  CloseToTray preference;
  Display display;
  Child host({KESTO_PROBE_HOST});
  ASSERT_TRUE(host.wait_line("PROBE ready "));
  ASSERT_TRUE(display.wait_for(kTitle, true, 1));
  display.request_close(display.windows(kTitle, true).at(0));
  EXPECT_EQ(host.wait_exit(), 0);
  for (const auto& line : host.lines()) EXPECT_NE(line.rfind("PROBE hidden ", 0), 0u) << line;
}

TEST(HostTray, OpenItemShowsTheWindowOfABackgroundStart) {
  Display display;
  Bus bus;
  Child host({KESTO_BIN, "--background"});
  auto item = bus.tray_of(host.pid());
  ASSERT_TRUE(item);
  EXPECT_TRUE(display.windows(kTitle, true).empty());
  bus.choose(*item, "kesto öffnen");
  EXPECT_TRUE(display.wait_for(kTitle, true, 1));
  bus.choose(*item, "kesto beenden");
  EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace kesto::testing
