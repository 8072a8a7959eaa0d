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

#include "platform/tray.h"

namespace kesto::platform {
namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr int kRegisterTimeoutMs = 5000;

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

constexpr char kMenuXml[] = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg name="parentId" type="i" direction="in"/>
   <arg name="recursionDepth" type="i" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="revision" type="u" direction="out"/>
   <arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg name="ids" type="ai" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg name="id" type="i" direction="in"/>
   <arg name="name" type="s" direction="in"/>
   <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg name="id" type="i" direction="in"/>
   <arg name="eventId" type="s" direction="in"/>
   <arg name="data" type="v" direction="in"/>
   <arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg name="events" type="a(isvu)" direction="in"/>
   <arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg name="id" type="i" direction="in"/>
   <arg name="needUpdate" type="b" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg name="ids" type="ai" direction="in"/>
   <arg name="updatesNeeded" type="ai" direction="out"/>
   <arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg name="updatedProps" type="a(ia{sv})"/>
   <arg name="removedProps" type="a(ias)"/>
  </signal>
  <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
 </interface>
</node>)xml";

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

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
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* decoded = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<Pixmap> out;
  if (decoded && gdk_pixbuf_get_colorspace(decoded) == GDK_COLORSPACE_RGB &&
      gdk_pixbuf_get_bits_per_sample(decoded) == 8) {
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
    const int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    Pixmap p{w, h, {}};
    p.argb.reserve(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      const guchar* row = pixels + static_cast<size_t>(y) * stride;
      for (int x = 0; x < w; ++x) {
        const guchar* px = row + x * 4;
        p.argb.insert(p.argb.end(), {px[3], px[0], px[1], px[2]});
      }
    }
    g_object_unref(rgba);
    out = std::move(p);
  }
  g_object_unref(loader);
  return out;
}

// dbusmenu reads a single underscore as the mark of an access key; ours are plain texts.
std::string menu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

struct State {
  TrayConfig config;
  std::vector<Pixmap> pixmaps;
  std::string program_id;
  GDBusConnection* bus = nullptr;
  std::string bus_name;
  guint item_registration = 0;
  guint menu_registration = 0;
  guint own_id = 0;
  guint watch_id = 0;
  GCancellable* cancellable = nullptr;
  GtkWidget* popup = nullptr;  // the menu for hosts that call ContextMenu instead of using dbusmenu
  bool name_owned = false;
  bool watcher_present = false;
  bool shown = false;
};

// GLib callbacks carry a weak reference: once the tray is gone, late callbacks find nothing.
using Weak = std::weak_ptr<State>;
Weak* new_weak(const std::shared_ptr<State>& s) { return new Weak(s); }
void delete_weak(gpointer p) { delete static_cast<Weak*>(p); }
std::shared_ptr<State> lock(gpointer p) { return static_cast<Weak*>(p)->lock(); }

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

void post_menu_item(const std::shared_ptr<State>& s, size_t index) {
  post(s, [index](State& st) {
    if (st.config.on_menu_item && index < st.config.items.size())
      st.config.on_menu_item(st.config.items[index].id);
  });
}

GVariant* pixmap_array(const std::vector<Pixmap>& pixmaps) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& p : pixmaps) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&b);
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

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
  if (n == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", s.config.icon_name.c_str(), empty_pixmaps(),
                         s.config.tooltip.c_str(), "");
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

void show_popup(const std::shared_ptr<State>& s, int x, int y) {
  // Drawing a menu needs a display; a process without one just ignores the request.
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  if (!s->popup) {
    s->popup = gtk_menu_new();
    g_object_ref_sink(s->popup);
    for (size_t i = 0; i < s->config.items.size(); ++i) {
      GtkWidget* item = gtk_menu_item_new_with_label(s->config.items[i].text.c_str());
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
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  trigger->button.x = trigger->button.x_root = x;
  trigger->button.y = trigger->button.y_root = y;
  if (GdkSeat* seat = gdk_display_get_default_seat(display))
    gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
  GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(s->popup), root, &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
}

void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* invocation, gpointer user_data) {
  auto s = lock(user_data);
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

// The menu: id 0 is the root, the items are 1..n in menu order.
GVariant* menu_item_properties(const State& s, int id, const std::set<std::string>& wanted) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  auto add = [&](const char* key, GVariant* value) {
    if (wanted.empty() || wanted.count(key))
      g_variant_builder_add(&b, "{sv}", key, value);
    else
      g_variant_unref(g_variant_ref_sink(value));
  };
  if (id == 0) {
    add("children-display", g_variant_new_string("submenu"));
  } else {
    add("type", g_variant_new_string("standard"));
    add("label", g_variant_new_string(menu_label(s.config.items[id - 1].text).c_str()));
    add("enabled", g_variant_new_boolean(TRUE));
    add("visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&b);
}

bool valid_menu_id(const State& s, int id) {
  return id >= 0 && static_cast<size_t>(id) <= s.config.items.size();
}

GVariant* menu_layout(const State& s, int id, int depth, const std::set<std::string>& wanted) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0) {
    for (size_t i = 1; i <= s.config.items.size(); ++i)
      g_variant_builder_add(&children, "v", menu_layout(s, static_cast<int>(i), 0, wanted));
  }
  return g_variant_new("(i@a{sv}av)", id, menu_item_properties(s, id, wanted), &children);
}

std::set<std::string> string_set(GVariant* strv) {
  std::set<std::string> out;
  GVariantIter it;
  const gchar* name;
  g_variant_iter_init(&it, strv);
  while (g_variant_iter_next(&it, "&s", &name)) out.insert(name);
  return out;
}

void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* invocation, gpointer user_data) {
  auto s = lock(user_data);
  if (!s) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "The tray icon is gone");
    return;
  }
  const std::string m = method;
  auto unknown_id = [&](int id) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                               ("No menu item " + std::to_string(id)).c_str());
  };
  if (m == "GetLayout") {
    gint32 parent = 0, depth = -1;
    GVariant* names = nullptr;
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    const auto wanted = string_set(names);
    g_variant_unref(names);
    if (!valid_menu_id(*s, parent)) return unknown_id(parent);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", 1u, menu_layout(*s, parent, depth, wanted)));
  } else if (m == "GetGroupProperties") {
    GVariant *ids = nullptr, *names = nullptr;
    g_variant_get(params, "(@ai@as)", &ids, &names);
    const auto wanted = string_set(names);
    std::vector<int> requested;
    gsize n = 0;
    const gint32* raw = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
    requested.assign(raw, raw + n);
    if (requested.empty())
      for (size_t i = 0; i <= s->config.items.size(); ++i) requested.push_back(static_cast<int>(i));
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    for (int id : requested)
      if (valid_menu_id(*s, id))
        g_variant_builder_add(&b, "(i@a{sv})", id, menu_item_properties(*s, id, wanted));
    g_variant_unref(ids);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    if (!valid_menu_id(*s, id)) return unknown_id(id);
    GVariant* props = g_variant_ref_sink(menu_item_properties(*s, id, {name}));
    GVariant* value = g_variant_lookup_value(props, name, nullptr);
    g_variant_unref(props);
    if (!value) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                 "No such property");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (m == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    if (!valid_menu_id(*s, id)) return unknown_id(id);
    const bool clicked = g_strcmp0(event, "clicked") == 0 && id > 0;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (clicked) post_menu_item(s, static_cast<size_t>(id - 1));
  } else if (m == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::vector<size_t> clicked;
    gint32 id = 0;
    const gchar* event = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      if (!valid_menu_id(*s, id))
        g_variant_builder_add(&errors, "i", id);
      else if (g_strcmp0(event, "clicked") == 0 && id > 0)
        clicked.push_back(static_cast<size_t>(id - 1));
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    for (size_t index : clicked) post_menu_item(s, index);
  } else if (m == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(params, "(i)", &id);
    if (!valid_menu_id(*s, id)) return unknown_id(id);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    GVariantIter* ids = nullptr;
    g_variant_get(params, "(ai)", &ids);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id))
      if (!valid_menu_id(*s, id)) g_variant_builder_add(&errors, "i", id);
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_builder_end(&errors)));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               method);
  }
}

GVariant* menu_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                   GError** error, gpointer) {
  const std::string n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return nullptr;
}

void try_register(const std::shared_ptr<State>& s) {
  if (!s->name_owned || !s->watcher_present) return;
  g_dbus_connection_call(
      s->bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", s->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kRegisterTimeoutMs,
      s->cancellable,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Weak> weak(static_cast<Weak*>(p));
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
        ErrorPtr error(raw);
        if (reply) g_variant_unref(reply);
        if (auto st = weak->lock()) st->shown = reply != nullptr && st->watcher_present;
      },
      new_weak(s));
}

class SniTray final : public Tray {
 public:
  explicit SniTray(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~SniTray() override {
    State& s = *state_;
    g_cancellable_cancel(s.cancellable);
    if (s.watch_id) g_bus_unwatch_name(s.watch_id);
    if (s.own_id) g_bus_unown_name(s.own_id);
    if (s.item_registration) g_dbus_connection_unregister_object(s.bus, s.item_registration);
    if (s.menu_registration) g_dbus_connection_unregister_object(s.bus, s.menu_registration);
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

GDBusNodeInfo* parse_node(const char* xml) { return g_dbus_node_info_new_for_xml(xml, nullptr); }

}  // namespace

std::variant<std::unique_ptr<Tray>, std::string> create_tray(TrayConfig config) {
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
  s->config = std::move(config);
  const char* prgname = g_get_prgname();
  s->program_id = prgname && *prgname ? prgname : "kesto";
  s->cancellable = g_cancellable_new();
  auto tray = std::make_unique<SniTray>(s);

  GError* raw = nullptr;
  s->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr bus_error(raw);
  // No session bus: no tray host can show the icon; the program goes on without it.
  if (!s->bus) return tray;

  static GDBusNodeInfo* item_info = parse_node(kItemXml);
  static GDBusNodeInfo* menu_info = parse_node(kMenuXml);
  static const GDBusInterfaceVTable item_vtable{item_method, item_get, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable{menu_method, menu_get, nullptr, {}};
  s->item_registration = g_dbus_connection_register_object(
      s->bus, kItemPath, item_info->interfaces[0], &item_vtable, new_weak(s), delete_weak, &raw);
  ErrorPtr item_error(raw);
  raw = nullptr;
  s->menu_registration = g_dbus_connection_register_object(
      s->bus, kMenuPath, menu_info->interfaces[0], &menu_vtable, new_weak(s), delete_weak, &raw);
  ErrorPtr menu_error(raw);
  if (!s->item_registration || !s->menu_registration)
    return std::string("Das Tray-Symbol kann nicht angelegt werden.");

  static int counter = 0;
  s->bus_name =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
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
