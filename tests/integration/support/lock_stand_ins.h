// Stand-ins for the services that tell about the computer's lock, on the private bus of the test
// session: logind's manager (GetSessionByPID, PrepareForSleep, a session's Lock) and the owners of
// the two screen savers' names (ActiveChanged). Programs reach the stand-in logind as their
// "system bus" when DBUS_SYSTEM_BUS_ADDRESS points at the private bus.
#pragma once

#include <gio/gio.h>

#include <cstdlib>

namespace kesto::testing {

inline constexpr const char* kOwnSession = "/org/freedesktop/login1/session/c7";
inline constexpr const char* kOtherSession = "/org/freedesktop/login1/session/c8";

inline GDBusConnection* connect_private_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) return nullptr;
  return g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// A bus round trip: everything this connection sent before has been handled by the bus.
inline void round_trip(GDBusConnection* connection) {
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

// logind's manager with GetSessionByPID, and the owner of the screen savers' names.
class LockStandIns {
 public:
  LockStandIns() : bus_(connect_private_bus()) {
    if (!bus_) return;
    for (const char* name :
         {"org.freedesktop.login1", "org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"}) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      guint32 result = 0;
      if (reply) g_variant_get(reply, "(u)", &result), g_variant_unref(reply);
      owned_ += result == 1;
    }
    static const char* xml =
        "<node><interface name='org.freedesktop.login1.Manager'>"
        "<method name='GetSessionByPID'><arg type='u' direction='in'/>"
        "<arg type='o' direction='out'/></method></interface></node>";
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer data) {
          ++static_cast<LockStandIns*>(data)->session_queries;
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kOwnSession));
        },
        nullptr,
        nullptr,
        {}};
    registration_ = g_dbus_connection_register_object(
        bus_, "/org/freedesktop/login1", node_->interfaces[0], &vtable, this, nullptr, nullptr);
  }
  ~LockStandIns() {
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    if (node_) g_dbus_node_info_unref(node_);
    if (bus_) g_dbus_connection_close_sync(bus_, nullptr, nullptr), g_object_unref(bus_);
  }
  bool ready() const { return bus_ && owned_ == 3 && registration_; }

  void emit(const char* path, const char* interface, const char* member, GVariant* args) {
    emit_from(bus_, path, interface, member, args);
  }
  static void emit_from(GDBusConnection* connection, const char* path, const char* interface,
                        const char* member, GVariant* args) {
    g_dbus_connection_emit_signal(connection, nullptr, path, interface, member, args, nullptr);
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    round_trip(connection);
  }

  int session_queries = 0;

 private:
  GDBusConnection* bus_;
  int owned_ = 0;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
};

}  // namespace kesto::testing
