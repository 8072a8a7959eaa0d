// The tray icon as a StatusNotifierItem of our own over GDBus, with its menu exported as a
// com.canonical.dbusmenu. The appindicator library would draw the same icon but reports no clicks,
// and the core needs the left click.
//
// Life of the item: the objects are exported and a well-known name is owned at once; whenever both
// the name is ours and a StatusNotifierWatcher runs, the item registers with it. A watcher that
// starts later (or restarts) gets the item registered again. Without a watcher or a session bus the
// item just waits: nothing blocks and nothing fails.
#include <gtk/gtk.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/dbus_menu.h"
#include "platform/tray.h"

namespace kesto::platform {
namespace {

// The item registers under its bus name alone, so a tray host looks for the object at this path,
// the protocol's default. kMenuPath is free to choose because the Menu property announces it.
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
// Limit for the asynchronous registration call. When it passes, the call ends without a reply and
// the item counts as not shown.
constexpr int kRegisterTimeoutMs = 5000;

// The interface as GDBus checks it: a call or property not declared here is refused before
// item_method or item_get sees it. Each property needs a branch in item_property that returns the
// same type, so change both together.
constexpr char kItemXml[] = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// One icon size. `argb` holds width * height * 4 bytes with no padding between rows; a 22 x 22
// icon takes 1936 bytes.
struct Pixmap {
  int width;
  int height;
  std::vector<unsigned char> argb;  // 32-bit ARGB, network byte order, as the protocol wants
};

// Decodes one PNG into the protocol's pixel layout; empty on a broken image.
std::optional<Pixmap> decode_png(const IconImage& image) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::nullopt;
  bool ok = gdk_pixbuf_loader_write(loader, image.png.data(), image.png.size(), nullptr);
  // Close comes first in the expression so that it also runs after a failed write: a loader must
  // be closed before its last reference goes. Closing also reports a truncated image.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  // The pixbuf belongs to the loader, so the loader is released only after the pixels have been
  // copied.
  GdkPixbuf* decoded = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<Pixmap> out;
  if (decoded && gdk_pixbuf_get_colorspace(decoded) == GDK_COLORSPACE_RGB &&
      gdk_pixbuf_get_bits_per_sample(decoded) == 8) {
    // Gives a new pixbuf of four bytes per pixel in either case: an image without alpha becomes
    // opaque, one that has alpha keeps it. The three zeros are ignored, because FALSE turns off
    // the replacement of a colour by transparency.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
    const int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    Pixmap p{w, h, {}};
    p.argb.reserve(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      // Rows are reached through the stride, not through w * 4, since a pixbuf may pad its rows.
      const guchar* row = pixels + static_cast<size_t>(y) * stride;
      for (int x = 0; x < w; ++x) {
        const guchar* px = row + x * 4;
        // Moves alpha from the end to the front: the RGBA bytes 255, 128, 0, 64 become 64, 255,
        // 128, 0. Writing single bytes gives network order on any machine.
        p.argb.insert(p.argb.end(), {px[3], px[0], px[1], px[2]});
      }
    }
    g_object_unref(rgba);
    out = std::move(p);
  }
  g_object_unref(loader);
  return out;
}

// Everything the callbacks share. SniTray holds the lasting reference, callbacks only weak ones.
// There is no mutex: create_tray, the callbacks and the destructor belong on the thread that runs
// the default main loop.
struct State {
  TrayConfig config;
  // In the order of config.images; the host picks the size that suits it.
  std::vector<Pixmap> pixmaps;
  std::string program_id;
  GDBusConnection* bus = nullptr;
  std::string bus_name;
  guint item_registration = 0;
  std::unique_ptr<DbusMenu> menu;
  guint own_id = 0;
  guint watch_id = 0;
  GCancellable* cancellable = nullptr;
  GtkWidget* popup = nullptr;  // the menu for hosts that call ContextMenu instead of using dbusmenu
  bool name_owned = false;
  bool watcher_present = false;
  // True once a watcher has accepted the registration; false again when the watcher goes or the
  // bus name is lost.
  bool shown = false;
};

// GLib callbacks carry a weak reference: once the tray is gone, late callbacks find nothing.
using Weak = std::weak_ptr<State>;
// Puts the weak reference on the heap so that it fits in a gpointer. Each GLib registration gets
// its own and must free it exactly once, through delete_weak or in its completion callback.
Weak* new_weak(const std::shared_ptr<State>& s) {
  return new Weak(s);
}
void delete_weak(gpointer p) {
  delete static_cast<Weak*>(p);
}
// Null once the State is gone. The result keeps the State alive while the callback runs, so hold
// it until the last use.
std::shared_ptr<State> lock(gpointer p) {
  return static_cast<Weak*>(p)->lock();
}

// Handlers run from the main loop on their own, never inside a D-Bus reply or a GTK signal, so
// that a handler may even destroy the tray.
void post(const std::shared_ptr<State>& s, std::function<void(State&)> action) {
  struct Job {
    Weak state;
    std::function<void(State&)> action;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* job = static_cast<Job*>(p);
        // `s` holds the State for the whole action. If the handler destroys the tray, the config
        // and the std::function being run stay valid until it returns.
        if (auto s = job->state.lock()) job->action(*s);
        return G_SOURCE_REMOVE;
      },
      new Job{s, std::move(action)}, [](gpointer p) { delete static_cast<Job*>(p); });
}

void post_activate(const std::shared_ptr<State>& s) {
  post(s, [](State& st) {
    if (st.config.on_activate) st.config.on_activate();
  });
}

// Both menus, the exported one and the GTK popup, end here with a position in config.items, which
// is turned into the item's id only when the job runs. An index outside the list is ignored.
void post_menu_item(const std::shared_ptr<State>& s, size_t index) {
  post(s, [index](State& st) {
    if (st.config.on_menu_item && index < st.config.items.size())
      st.config.on_menu_item(st.config.items[index].id);
  });
}

// Returns a floating value with its own copy of the pixels. No pixmaps gives a valid empty array,
// since the builder is told the full type up front.
GVariant* pixmap_array(const std::vector<Pixmap>& pixmaps) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& p : pixmaps) {
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    // The @ takes the finished byte array as it is; the builder takes over its floating reference.
    g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&b);
}

GVariant* empty_pixmaps() {
  // An empty array has no child to take its type from, so the element type is named.
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// Values are built anew for each request and returned floating, for GDBus to take over. Null means
// an unknown name, which item_get turns into a D-Bus error.
GVariant* item_property(State& s, const gchar* name) {
  const std::string n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(s.program_id.c_str());
  if (n == "Title") return g_variant_new_string(s.config.tooltip.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconThemePath") return g_variant_new_string("");
  if (n == "IconName") return g_variant_new_string(s.config.icon_name.c_str());
  if (n == "IconPixmap") return pixmap_array(s.pixmaps);
  if (n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName")
    return g_variant_new_string("");
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return empty_pixmaps();
  // The fields are icon name, icon pixmaps, title and text; the configured tooltip goes in as the
  // title and the text stays empty.
  if (n == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", s.config.icon_name.c_str(), empty_pixmaps(),
                         s.config.tooltip.c_str(), "");
  // FALSE tells the host that the item is more than a menu, so a left click should arrive as
  // Activate.
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

void show_popup(const std::shared_ptr<State>& s, int x, int y) {
  // Drawing a menu needs a display; a process without one just ignores the request.
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  // Built on the first request and used again afterwards, which works because the config's items
  // do not change after create_tray.
  if (!s->popup) {
    s->popup = gtk_menu_new();
    // A new widget's reference is floating; sinking it makes it ours, and ~SniTray gives it back
    // after destroying the menu.
    g_object_ref_sink(s->popup);
    for (size_t i = 0; i < s->config.items.size(); ++i) {
      GtkWidget* item = gtk_menu_item_new_with_label(s->config.items[i].text.c_str());
      // The signal's user data already carries the weak reference, so the index travels on the
      // widget. Index 0 is stored as a null pointer and reads back as 0.
      g_object_set_data(G_OBJECT(item), "kesto-index", GSIZE_TO_POINTER(i));
      g_signal_connect_data(
          item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer p) {
            if (auto st = lock(p))
              post_menu_item(st, GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(mi), "kesto-index")));
          }),
          new_weak(s), [](gpointer p, GClosure*) { delete_weak(p); }, GConnectFlags{});
      gtk_menu_shell_append(GTK_MENU_SHELL(s->popup), item);
    }
    gtk_widget_show_all(s->popup);
  }
  // The request comes over the bus, not from a GDK event; the menu still wants one to take its
  // pointer grab from, so it gets the right-button release that the panel saw.
  GdkWindow* root = gdk_get_default_root_window();
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
  // gdk_event_free drops a reference to the event's window, so the event needs one of its own.
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  trigger->button.x = trigger->button.x_root = x;
  trigger->button.y = trigger->button.y_root = y;
  if (GdkSeat* seat = gdk_display_get_default_seat(display))
    gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
  // A rectangle of one pixel in root window coordinates. With both anchors at north-west, a
  // request at 300, 20 puts the menu's top left corner there, unless GTK has to move it to fit the
  // screen.
  GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(s->popup), root, &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
}

void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* invocation, gpointer user_data) {
  auto s = lock(user_data);
  // Answered before any work, and also when the tray is gone: each invocation needs exactly one
  // reply, and the host should not wait for the menu to open.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!s) return;
  const std::string m = method;
  if (m == "Activate") {
    post_activate(s);
  } else if (m == "ContextMenu") {
    gint32 x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    show_popup(s, x, y);
  }
  // SecondaryActivate (middle button) and Scroll mean nothing here.
}

GVariant* item_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                   GError** error, gpointer user_data) {
  auto s = lock(user_data);
  GVariant* v = s ? item_property(*s, name) : nullptr;
  if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return v;
}

// Called when the name is acquired and when a watcher appears, in whichever order they come; the
// first call stops at the guard and the second registers.
void try_register(const std::shared_ptr<State>& s) {
  if (!s->name_owned || !s->watcher_present) return;
  g_dbus_connection_call(
      s->bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", s->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kRegisterTimeoutMs, s->cancellable,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        // The completion runs once in every case, be it reply, error, timeout or cancellation, so
        // the weak reference is freed here.
        std::unique_ptr<Weak> weak(static_cast<Weak*>(p));
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
        ErrorPtr error(raw);
        if (reply) g_variant_unref(reply);
        // A reply that is handled after the watcher has vanished must not mark the item as shown.
        if (auto st = weak->lock()) st->shown = reply != nullptr && st->watcher_present;
      },
      new_weak(s));
}

class SniTray final : public Tray {
 public:
  explicit SniTray(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Also cleans up a tray that create_tray gave up halfway, hence the checks. Everything that uses
  // the connection is taken down before the reference to it is released.
  ~SniTray() override {
    State& s = *state_;
    g_cancellable_cancel(s.cancellable);
    if (s.watch_id) g_bus_unwatch_name(s.watch_id);
    if (s.own_id) g_bus_unown_name(s.own_id);
    if (s.item_registration) g_dbus_connection_unregister_object(s.bus, s.item_registration);
    s.menu.reset();
    if (s.popup) {
      gtk_widget_destroy(s.popup);
      g_object_unref(s.popup);
    }
    if (s.bus) {
      // Let the bus see the name go at once, so that the tray host drops the icon now.
      g_dbus_connection_flush_sync(s.bus, nullptr, nullptr);
      g_object_unref(s.bus);
    }
    g_object_unref(s.cancellable);
  }
  bool shown() const override { return state_->shown; }

 private:
  std::shared_ptr<State> state_;
};

GDBusNodeInfo* parse_node(const char* xml) {
  return g_dbus_node_info_new_for_xml(xml, nullptr);
}

}  // namespace

std::variant<std::unique_ptr<Tray>, std::string> create_tray(TrayConfig config) {
  // Ids must be filled and unique, as the id is all that on_menu_item receives. With "open",
  // "quit", "open" the third insert fails and no tray is made.
  std::set<std::string> ids;
  for (const auto& item : config.items)
    if (item.id.empty() || !ids.insert(item.id).second)
      return std::string("Das Menü des Tray-Symbols ist ungültig.");

  auto s = std::make_shared<State>();
  for (const auto& image : config.images) {
    auto pixmap = decode_png(image);
    if (!pixmap) return std::string("Das Bild des Tray-Symbols ist ungültig.");
    s->pixmaps.push_back(std::move(*pixmap));
  }
  // `config` is moved from here on; later code must read s->config.
  s->config = std::move(config);
  const char* prgname = g_get_prgname();
  s->program_id = prgname && *prgname ? prgname : "kesto";
  s->cancellable = g_cancellable_new();
  // Created before the bus is touched, so that each return below runs ~SniTray and releases what
  // exists by then. The cancellable must already be set, because the destructor uses it unchecked.
  auto tray = std::make_unique<SniTray>(s);

  GError* raw = nullptr;
  s->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr bus_error(raw);
  // No session bus: no tray host can show the icon; the program goes on without it.
  if (!s->bus) return tray;

  // Parsed once and kept for the life of the process, shared by all trays.
  static GDBusNodeInfo* item_info = parse_node(kItemXml);
  static const GDBusInterfaceVTable item_vtable{item_method, item_get, nullptr, {}};
  s->item_registration = g_dbus_connection_register_object(
      s->bus, kItemPath, item_info->interfaces[0], &item_vtable, new_weak(s), delete_weak, &raw);
  ErrorPtr item_error(raw);
  raw = nullptr;
  // Same order as config.items, so the index the menu reports finds the right item in
  // post_menu_item.
  std::vector<std::string> labels;
  for (const auto& item : s->config.items) labels.push_back(item.text);
  s->menu = std::make_unique<DbusMenu>(std::move(labels), [weak = Weak(s)](std::size_t index) {
    if (auto st = weak.lock()) post_menu_item(st, index);
  });
  if (!s->item_registration || !s->menu->export_on(s->bus, kMenuPath))
    return std::string("Das Tray-Symbol kann nicht angelegt werden.");

  // Keeps the names of several trays in one process apart: process 4711 gets names ending in
  // -4711-1, then -4711-2.
  static int counter = 0;
  s->bus_name =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  // Without queueing, a name that is already taken is reported through the second callback at
  // once. Both callbacks come later from the main loop, so the tray returned below is not shown
  // yet.
  s->own_id = g_bus_own_name_on_connection(
      s->bus, s->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer p) {
        if (auto st = lock(p)) {
          st->name_owned = true;
          try_register(st);
        }
      },
      [](GDBusConnection*, const gchar*, gpointer p) {
        if (auto st = lock(p)) st->name_owned = st->shown = false;
      },
      new_weak(s), delete_weak);
  // The first callback also fires for a watcher that is already running, so early and late
  // watchers take the same path. After a restart the second callback clears the flags and the
  // first registers again.
  s->watch_id = g_bus_watch_name_on_connection(
      s->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer p) {
        if (auto st = lock(p)) {
          st->watcher_present = true;
          try_register(st);
        }
      },
      [](GDBusConnection*, const gchar*, gpointer p) {
        if (auto st = lock(p)) st->watcher_present = st->shown = false;
      },
      new_weak(s), delete_weak);
  return tray;
}

}  // namespace kesto::platform
