// The tray icon on a real session bus. This test plays the tray host: it owns
// org.kde.StatusNotifierWatcher on a connection of its own, sees the item register, reads what a
// panel would read (icon, tooltip, menu) and clicks the way a panel clicks.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.h"

using namespace kesto::platform;

namespace {

// Runs the main loop until `done` holds; false after a minute (a busy machine may take seconds
// over a bus round trip, so the limit only ends a wait that would never end).
template <typename Pred>
bool spin_until(Pred done, int seconds = 60) {
  // Set by the timer below, so it must outlive that timer: either the timer fires and removes
  // itself, or it is removed before the function returns.
  bool expired = false;
  guint guard = g_timeout_add_seconds(
      seconds,
      [](gpointer p) {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  // A timer that has fired is already gone, since its callback returned G_SOURCE_REMOVE; removing
  // its id again would make GLib complain.
  if (!expired) g_source_remove(guard);
  return !expired;
}

// A D-Bus call from the test's own connection. The tray answers on this same main loop, so the
// call must be asynchronous and the loop must run while it is under way.
struct CallResult {
  GVariant* value = nullptr;
  std::string error;
  ~CallResult() {
    if (value) g_variant_unref(value);
  }
};

// Sends one method call and runs the loop until the reply or the error is in the result. A
// floating `params` is taken over by the call. A D-Bus error is no test failure here, so callers
// check `value` or `error`.
std::unique_ptr<CallResult> call(GDBusConnection* bus, const std::string& dest, const char* path,
                                 const char* iface, const char* method, GVariant* params) {
  auto result = std::make_unique<CallResult>();
  bool done = false;
  struct Ctx {
    CallResult* r;
    bool* done;
  } ctx{result.get(), &done};
  // The call gives up after 5000 ms, well within the 60 s of spin_until, so the callback runs
  // while `ctx` and `done` are still on this stack. No reply type is given, so callers must know
  // the signature they unpack.
  g_dbus_connection_call(
      bus, dest.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        auto* c = static_cast<Ctx*>(p);
        GError* error = nullptr;
        c->r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &error);
        if (error) {
          c->r->error = error->message;
          g_error_free(error);
        }
        *c->done = true;
      },
      &ctx);
  EXPECT_TRUE(spin_until([&] { return done; }));
  return result;
}

constexpr char kWatcherXml[] = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
 </interface>
</node>)xml";

// The tray host's side: a StatusNotifierWatcher that records who registers.
class Watcher {
 public:
  struct Registration {
    std::string sender;
    std::string service;
  };

  Watcher() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A connection opened by address is separate from the one g_bus_get shares within the process.
    // MESSAGE_BUS_CONNECTION makes GDBus say Hello, which gives it a unique name on the bus.
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
  }
  ~Watcher() {
    stop();
    g_object_unref(bus_);
  }

  GDBusConnection* bus() const { return bus_; }

  void start() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
           GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
          const gchar* service = nullptr;
          g_variant_get(params, "(&s)", &service);
          static_cast<Watcher*>(self)->registrations.push_back({sender, service});
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
           gpointer) -> GVariant* {
          return g_str_equal(name, "ProtocolVersion") ? g_variant_new_int32(0)
                                                      : g_variant_new_boolean(TRUE);
        },
        nullptr,
        {}};
    // The object goes up before the name is requested: a client that calls as soon as the name
    // appears must find it there.
    registration_ = g_dbus_connection_register_object(
        bus_, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr, nullptr);
    owned_ = false;
    // Without flags the request queues behind a present owner, and the callback runs only once the
    // name is really ours. The main loop delivers it, so start() has to spin.
    own_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<Watcher*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
    ASSERT_TRUE(spin_until([&] { return owned_; }));
  }

  // Like a panel that quits: the name goes away.
  void stop() {
    // Each id is tested here and zeroed below, so the destructor can call stop() again after a
    // test has already done so.
    if (own_) g_bus_unown_name(own_);
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    own_ = registration_ = 0;
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  std::vector<Registration> registrations;

 private:
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  guint own_ = 0;
  bool owned_ = false;
};

// What the tray's handlers recorded. kesto_tray() captures it by reference, so it must be declared
// before the tray and outlive it.
struct Clicks {
  int activations = 0;
  std::vector<std::string> items;
};

TrayConfig kesto_tray(Clicks& clicks) {
  TrayConfig c;
  for (const auto& image : app_icon_images()) c.images.push_back(image);
  c.tooltip = "kesto";
  c.items = {{"open", "kesto öffnen"}, {"quit", "kesto beenden"}};
  c.on_activate = [&clicks] { ++clicks.activations; };
  c.on_menu_item = [&clicks](const std::string& id) { clicks.items.push_back(id); };
  return c;
}

// create_tray() returns either an error text or the tray. An error is recorded as a non-fatal
// failure and gives null, so callers need ASSERT_TRUE before they use the tray.
std::unique_ptr<Tray> make_tray(TrayConfig config) {
  auto created = create_tray(std::move(config));
  if (auto* error = std::get_if<std::string>(&created)) ADD_FAILURE() << *error;
  auto* tray = std::get_if<std::unique_ptr<Tray>>(&created);
  return tray ? std::move(*tray) : nullptr;
}

// Lets the loop run a little so that anything queued (a late handler, a reply) would happen.
void settle() {
  bool over = false;
  // The comma expression sets the flag and then returns G_SOURCE_REMOVE, so the timer fires once
  // and no later tick writes to the dead local.
  g_timeout_add(
      100, [](gpointer p) { return *static_cast<bool*>(p) = true, G_SOURCE_REMOVE; }, &over);
  while (!over) g_main_context_iteration(nullptr, TRUE);
}

// GTK puts a popup menu into a toplevel window of its own, so the search looks at each toplevel's
// child. Null means that no menu is on screen; one that exists but is not mapped does not count.
GtkMenu* mapped_popup_menu() {
  GtkMenu* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) found = GTK_MENU(child);
  }
  g_list_free(toplevels);
  return found;
}

class SniTray : public ::testing::Test {
 protected:
  // Needed once before any menu widget is built; gtk_init ends the process when no display can be
  // opened.
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }
};

TEST_F(SniTray, APanelSeesIconTooltipAndMenuAndItsClicksReachTheHandlers) {
  Watcher panel;
  panel.start();
  Clicks clicks;
  auto tray = make_tray(kesto_tray(clicks));
  ASSERT_TRUE(tray);
  ASSERT_TRUE(spin_until([&] { return !panel.registrations.empty() && tray->shown(); }));
  ASSERT_EQ(panel.registrations.size(), 1u);
  const std::string service = panel.registrations[0].service;
  EXPECT_EQ(service.rfind("org.kde.StatusNotifierItem-", 0), 0u) << service;

  GDBusConnection* bus = panel.bus();
  auto props = call(bus, service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                    "GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  ASSERT_TRUE(props->value) << props->error;
  GVariant* all = g_variant_get_child_value(props->value, 0);
  auto text = [&](const char* name) {
    // A missing property and one of another type both give null, so the comparison fails with
    // <missing> instead of reading a null string.
    GVariant* v = g_variant_lookup_value(all, name, G_VARIANT_TYPE_STRING);
    std::string s = v ? g_variant_get_string(v, nullptr) : "<missing>";
    if (v) g_variant_unref(v);
    return s;
  };
  EXPECT_EQ(text("Title"), "kesto");
  EXPECT_EQ(text("Status"), "Active");
  // The fields are icon name, icon pixmaps, title and text, so child 2 is the title.
  GVariant* tooltip = g_variant_lookup_value(all, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"));
  ASSERT_TRUE(tooltip);
  const gchar* tooltip_title = nullptr;
  g_variant_get_child(tooltip, 2, "&s", &tooltip_title);
  EXPECT_STREQ(tooltip_title, "kesto");
  g_variant_unref(tooltip);
  GVariant* menu = g_variant_lookup_value(all, "Menu", G_VARIANT_TYPE_OBJECT_PATH);
  ASSERT_TRUE(menu);
  const std::string menu_path = g_variant_get_string(menu, nullptr);
  g_variant_unref(menu);

  // The icon: every size of the application icon, as ARGB in network byte order.
  GVariant* pixmaps = g_variant_lookup_value(all, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
  ASSERT_TRUE(pixmaps);
  std::vector<int> sizes;
  for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    // `@ay` hands out a new reference to the byte array. The pixel pointer taken from it stays
    // valid only until `bytes` is released at the end of the pass.
    g_variant_get_child(pixmaps, i, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    auto* px = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &n, 1));
    EXPECT_EQ(n, static_cast<gsize>(w) * h * 4);
    sizes.push_back(w);
    if (w == 64 && n == 64 * 64 * 4) {
      EXPECT_EQ(px[3], 0) << "the rounded corner is transparent";
      // Row 32, column 3 of an image 64 pixels wide: (32 * 64 + 3) * 4 = 8204, inside the 16384
      // bytes that the condition above requires. The four bytes are alpha, red, green, blue.
      const guchar* red = px + (32 * 64 + 3) * 4;  // left edge, inside the red square
      EXPECT_EQ((std::vector<int>{red[0], red[1], red[2], red[3]}),
                (std::vector<int>{0xff, 0xed, 0x62, 0x68}));
    }
    g_variant_unref(bytes);
  }
  g_variant_unref(pixmaps);
  g_variant_unref(all);
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));

  // The menu as a panel draws it.
  auto layout = call(bus, service, menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                     g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(layout->value) << layout->error;
  GVariant* root = g_variant_get_child_value(layout->value, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<std::pair<int, std::string>> items;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Each child is wrapped in a variant, so it takes two steps to reach the tuple of id,
    // properties and children.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* item = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* item_props = nullptr;
    g_variant_get(item, "(i@a{sv}av)", &id, &item_props, nullptr);
    const gchar* label = "";
    // Starting from FALSE makes a missing `enabled` property fail the check, so each item has to
    // state it.
    gboolean enabled = FALSE;
    g_variant_lookup(item_props, "label", "&s", &label);
    g_variant_lookup(item_props, "enabled", "b", &enabled);
    EXPECT_TRUE(enabled);
    items.emplace_back(id, label);
    g_variant_unref(item_props);
    g_variant_unref(item);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].second, "kesto öffnen");
  EXPECT_EQ(items[1].second, "kesto beenden");

  // Clicks: left click (Activate) shows, the middle button and hovering do nothing, menu choices
  // arrive with their ids.
  auto item_call = [&](const char* method, GVariant* params) {
    auto r =
        call(bus, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, params);
    EXPECT_TRUE(r->value) << method << ": " << r->error;
  };
  auto menu_event = [&](int id, const char* event) {
    return call(bus, service, menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u));
  };
  item_call("Activate", g_variant_new("(ii)", 10, 10));
  item_call("SecondaryActivate", g_variant_new("(ii)", 10, 10));
  menu_event(items[0].first, "hovered");
  // Quit is clicked before open, the reverse of menu order, so the expected list shows that ids
  // arrive in click order.
  menu_event(items[1].first, "clicked");
  menu_event(items[0].first, "clicked");
  EXPECT_FALSE(menu_event(99, "clicked")->error.empty()) << "an unknown item is refused";
  // This wait ends as soon as the expected counts are reached; settle() then leaves time for a
  // surplus click, which the exact checks after it would catch.
  ASSERT_TRUE(spin_until([&] { return clicks.activations == 1 && clicks.items.size() == 2; }));
  settle();
  EXPECT_EQ(clicks.activations, 1);
  EXPECT_EQ(clicks.items, (std::vector<std::string>{"quit", "open"}));

  // A panel without menu support asks the item to show its own menu.
  item_call("ContextMenu", g_variant_new("(ii)", 200, 200));
  GtkMenu* popup = nullptr;
  // The predicate keeps the menu it found. Opening is awaited, since the reply to ContextMenu does
  // not tell that the menu is mapped.
  ASSERT_TRUE(spin_until([&] { return (popup = mapped_popup_menu()) != nullptr; }));
  GList* entries = gtk_container_get_children(GTK_CONTAINER(popup));
  ASSERT_EQ(g_list_length(entries), 2u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(g_list_nth_data(entries, 1))),
               "kesto beenden");
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(popup), GTK_WIDGET(g_list_nth_data(entries, 1)),
                               TRUE);
  g_list_free(entries);
  ASSERT_TRUE(spin_until([&] { return clicks.items.size() == 3; }));
  EXPECT_EQ(clicks.items.back(), "quit");

  // Gone with the tray: the panel sees the item's name vanish.
  tray.reset();
  auto owner = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "NameHasOwner", g_variant_new("(s)", service.c_str()));
  ASSERT_TRUE(owner->value);
  // Starts as TRUE so that only a real answer of false from the bus passes.
  gboolean has_owner = TRUE;
  g_variant_get(owner->value, "(b)", &has_owner);
  EXPECT_FALSE(has_owner);
}

TEST_F(SniTray, WithoutAPanelItWaitsAndRegistersWhenOneStarts) {
  Clicks clicks;
  auto tray = make_tray(kesto_tray(clicks));
  ASSERT_TRUE(tray);
  settle();
  EXPECT_FALSE(tray->shown());

  {
    Watcher panel;
    panel.start();
    ASSERT_TRUE(spin_until([&] { return panel.registrations.size() == 1 && tray->shown(); }));
    panel.stop();
    ASSERT_TRUE(spin_until([&] { return !tray->shown(); }));
  }
  // A panel that restarts gets the item again.
  Watcher restarted;
  // A new Watcher starts with an empty list and a new connection, so one entry here can only be a
  // fresh registration.
  restarted.start();
  ASSERT_TRUE(spin_until([&] { return restarted.registrations.size() == 1 && tray->shown(); }));
}

// Started again as a child without any session bus: the tray still comes up, just never shown.
[[maybe_unused]] const int no_bus_child = [] {
  // This initialiser runs before main() enters GoogleTest. In a normal run the variable is unset
  // and it returns at once; in the child it prints one word and exits, so the child never runs
  // tests or starts children of its own.
  if (!std::getenv("KESTO_TRAY_NO_BUS")) return 0;
  Clicks clicks;
  auto created = create_tray(kesto_tray(clicks));
  auto* tray = std::get_if<std::unique_ptr<Tray>>(&created);
  std::printf("%s\n", !tray ? "error" : (*tray)->shown() ? "shown" : "waiting");
  std::exit(0);
}();

TEST_F(SniTray, WithoutASessionBusTheProgramGoesOn) {
  GSubprocessLauncher* l = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  g_subprocess_launcher_setenv(l, "KESTO_TRAY_NO_BUS", "1", TRUE);
  g_subprocess_launcher_setenv(l, "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", TRUE);
  GSubprocess* child = g_subprocess_launcher_spawn(l, nullptr, "/proc/self/exe", nullptr);
  g_object_unref(l);
  ASSERT_TRUE(child);
  gchar* out = nullptr;
  g_subprocess_communicate_utf8(child, nullptr, nullptr, &out, nullptr, nullptr);
  EXPECT_STREQ(out, "waiting\n");
  EXPECT_EQ(g_subprocess_get_exit_status(child), 0);
  g_free(out);
  g_object_unref(child);
}

TEST_F(SniTray, RefusesABrokenConfiguration) {
  Clicks clicks;
  const unsigned char not_png[] = {'G', 'I', 'F', '8', '9', 'a'};
  // Each case changes one thing in an otherwise good configuration, so a refusal can be laid to
  // that change. The lambdas capture nothing and thus convert to plain function pointers.
  struct Case {
    const char* what;
    void (*change)(TrayConfig&, std::span<const unsigned char>);
  } cases[] = {
      {"two items with one id",
       [](TrayConfig& c, std::span<const unsigned char>) { c.items[1].id = "open"; }},
      {"an item without id",
       [](TrayConfig& c, std::span<const unsigned char>) { c.items[0].id = ""; }},
      {"an image that is no PNG",
       [](TrayConfig& c, std::span<const unsigned char> bad) {
         // Added behind the valid images: one bad image among good ones is enough for a refusal.
         // The span only points at `not_png`, which lives for the whole test.
         c.images.push_back({16, bad});
       }},
  };
  for (const auto& c : cases) {
    TrayConfig config = kesto_tray(clicks);
    c.change(config, std::span<const unsigned char>(not_png));
    auto created = create_tray(std::move(config));
    ASSERT_TRUE(std::holds_alternative<std::string>(created)) << c.what;
    EXPECT_FALSE(std::get<std::string>(created).empty());
  }
}

}  // namespace
