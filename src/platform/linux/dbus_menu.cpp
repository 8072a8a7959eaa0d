/*
 * Serves a fixed list of labels as a one-level menu over the com.canonical.dbusmenu D-Bus
 * interface. The constructor fills State, export_on registers it with GDBus, and from then on
 * method calls arrive in menu_method and property reads in menu_get. Replies are built from the
 * labels by menu_layout and menu_item_properties, and clicks go out through on_clicked. An item's
 * id is its label index plus one, so every click subtracts one again. The labels stay as they were
 * at construction, which is why the layout revision is a constant and no update is announced.
 */
#include "platform/linux/dbus_menu.h"

#include <set>

namespace kesto::platform {

// GDBus receives the address of this struct as user data, so it must stay in place while the
// object is registered; the separate allocation behind state_ ensures that. A registration of 0
// means not exported, and bus is null until export_on succeeds, after which it owns one reference.
struct DbusMenu::State {
  std::vector<std::string> labels;
  std::function<void(std::size_t)> on_clicked;
  GDBusConnection* bus = nullptr;
  guint registration = 0;
};

namespace {

// GDBus checks incoming arguments against this description before calling menu_method, so the
// g_variant_get formats there must agree with the types written here.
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

// dbusmenu reads a single underscore as the mark of an access key; ours are plain texts.
std::string menu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    // A label my_file is sent as my__file and displayed with a single underscore.
    if (c == '_') out += '_';
  }
  return out;
}

// The menu: id 0 is the root, the items are 1..n in menu order.
GVariant* menu_item_properties(const DbusMenu::State& s, int id,
                               const std::set<std::string>& wanted) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  // An empty wanted set selects every property. Each value arrives floating and is used up either
  // way: the builder takes it, or sinking and releasing it frees a value that was not asked for.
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
    // There is no bounds check here, so callers must pass the id through valid_menu_id first.
    add("label", g_variant_new_string(menu_label(s.labels[id - 1]).c_str()));
    add("enabled", g_variant_new_boolean(TRUE));
    add("visible", g_variant_new_boolean(TRUE));
  }
  // The result is a floating reference, which the caller has to sink or hand to a container that
  // does.
  return g_variant_builder_end(&b);
}

// The upper bound is inclusive because ids run one ahead of the label indices: with three labels,
// 0 to 3 are valid.
bool valid_menu_id(const DbusMenu::State& s, int id) {
  return id >= 0 && static_cast<size_t>(id) <= s.labels.size();
}

// Only the root has children, and any nonzero depth includes them, so -1 works as unlimited. Items
// are built with depth 0, which ends the recursion after one level.
GVariant* menu_layout(const DbusMenu::State& s, int id, int depth,
                      const std::set<std::string>& wanted) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0) {
    for (size_t i = 1; i <= s.labels.size(); ++i)
      g_variant_builder_add(&children, "v", menu_layout(s, static_cast<int>(i), 0, wanted));
  }
  // For the av part g_variant_new takes the builder itself and ends it, so children needs no
  // separate end or clear.
  return g_variant_new("(i@a{sv}av)", id, menu_item_properties(s, id, wanted), &children);
}

// The &s format lends pointers into strv, and insert copies the text, so the caller may release
// strv as soon as this returns.
std::set<std::string> string_set(GVariant* strv) {
  std::set<std::string> out;
  GVariantIter it;
  const gchar* name;
  g_variant_iter_init(&it, strv);
  while (g_variant_iter_next(&it, "&s", &name)) out.insert(name);
  return out;
}

// Each branch must answer the invocation exactly once: the answer uses up the invocation, and
// without one the caller would wait until its timeout.
void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* invocation, gpointer user_data) {
  auto* s = static_cast<DbusMenu::State*>(user_data);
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
    const gint32* raw =
        static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
    requested.assign(raw, raw + n);
    // An empty id list asks for the whole menu including the root: with two labels it becomes 0,
    // 1, 2.
    if (requested.empty())
      for (size_t i = 0; i <= s->labels.size(); ++i) requested.push_back(static_cast<int>(i));
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    // Ids that do not exist are left out of the reply, so one stale id does not fail the whole
    // request.
    for (int id : requested)
      if (valid_menu_id(*s, id))
        g_variant_builder_add(&b, "(i@a{sv})", id, menu_item_properties(*s, id, wanted));
    g_variant_unref(ids);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    if (!valid_menu_id(*s, id)) return unknown_id(id);
    // Filtering by the one name gives a dictionary with at most one entry, so an unknown property
    // shows up as a null value below. The lookup returns its own reference, which lets props be
    // released before value is used.
    GVariant* props = g_variant_ref_sink(menu_item_properties(*s, id, {name}));
    GVariant* value = g_variant_lookup_value(props, name, nullptr);
    g_variant_unref(props);
    if (!value) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.InvalidArgs", "No such property");
      return;
    }
    // The value is not floating, so the tuple adds a reference of its own and ours still has to be
    // dropped afterwards.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (m == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    if (!valid_menu_id(*s, id)) return unknown_id(id);
    // Decided before the reply, because event points into params, which may be released together
    // with the invocation. The root is excluded since id - 1 would not be a label index.
    const bool clicked = g_strcmp0(event, "clicked") == 0 && id > 0;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Runs after the reply, so a slow handler does not hold up the menu's host.
    if (clicked) s->on_clicked(static_cast<std::size_t>(id - 1));
  } else if (m == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Clicks are collected first and delivered after the reply, in the order received. With two
    // labels, clicks on 1, 5 and 2 report 5 as an error and then call on_clicked with 0 and 1.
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
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    for (std::size_t index : clicked) s->on_clicked(index);
  } else if (m == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(params, "(i)", &id);
    if (!valid_menu_id(*s, id)) return unknown_id(id);
    // The labels are fixed, so the host never has to fetch the layout again before showing it.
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
    // The first array, the ids needing an update, is always empty; only unknown ids are reported,
    // in the second.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_builder_end(&errors)));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation,
                                               "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

// Returning null with error set makes GDBus answer the read with that error; a returned floating
// value is taken over by GDBus.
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

}  // namespace

// Only stores its arguments; nothing appears on the bus until export_on succeeds.
DbusMenu::DbusMenu(std::vector<std::string> labels, std::function<void(std::size_t)> on_clicked)
    : state_(std::make_unique<State>()) {
  state_->labels = std::move(labels);
  state_->on_clicked = std::move(on_clicked);
}

DbusMenu::~DbusMenu() {
  // Calls already queued for an unregistered object are refused by GDBus, so none reaches the
  // freed state.
  if (state_->registration) g_dbus_connection_unregister_object(state_->bus, state_->registration);
  // Released after unregistering, because that call still needs the connection.
  if (state_->bus) g_object_unref(state_->bus);
}

// Succeeds at most once per menu. A failed registration leaves bus null and registration 0, so the
// caller may try again, for example with another path.
bool DbusMenu::export_on(GDBusConnection* bus, const char* path) {
  // Parsed on the first call and kept for the life of the process, shared by all menus.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
  static const GDBusInterfaceVTable vtable{menu_method, menu_get, nullptr, {}};
  if (state_->registration) return false;
  // No free function is passed along with the state, since state_ keeps ownership and the
  // destructor unregisters before it is freed.
  state_->registration = g_dbus_connection_register_object(bus, path, info->interfaces[0], &vtable,
                                                           state_.get(), nullptr, nullptr);
  if (!state_->registration) return false;
  state_->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  return true;
}

}  // namespace kesto::platform
