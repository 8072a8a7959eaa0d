// A tray host for tests of the real program: owns org.kde.StatusNotifierWatcher on a connection
// of its own and serves it from a thread of its own, so the test's main thread may block.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kesto::testing {

// The bus work happens on `thread_`; the other threads learn its results through `ready_`,
// `owned_` and `services_`, which are guarded by `lock_` and announced on `changed_`.
class TrayHost {
 public:
  // `on_register` (optional) hears each item's service name as it registers, on the host's thread.
  explicit TrayHost(std::function<void(const std::string&)> on_register = {})
      : on_register_(std::move(on_register)) {
    // Started in the body, when every member is already constructed: serve() uses the mutex and
    // the condition variable, which are declared after `thread_`.
    thread_ = std::thread([this] { serve(); });
    std::unique_lock guard(lock_);
    while (!ready_) changed_.wait(guard);
  }
  ~TrayHost() {
    stopping_ = true;
    if (context_) g_main_context_wakeup(context_);
    // The thread uses the members until it ends, so it must be joined before they are destroyed.
    thread_.join();
  }
  TrayHost(const TrayHost&) = delete;

  // A finished constructor does not mean that the name is ours: the name is acquired later, in the
  // loop, and never without a bus. Straight after construction this can still be false.
  bool owned() {
    std::lock_guard guard(lock_);
    return owned_;
  }

  // Waits until an item registers whose service name (or sender) mentions `pid`.
  bool wait_for_item(pid_t pid, std::chrono::milliseconds patience) {
    // The dashes keep pids apart: for 42 the mark is -42-, which matches
    // org.kde.StatusNotifierItem-42-1 but not a name with 420 or 142. Entries are never removed,
    // so an item that registered before the wait counts too.
    const std::string mark = "-" + std::to_string(pid) + "-";
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, patience, [&] {
      for (const auto& service : services_)
        if (service.find(mark) != std::string::npos) return true;
      return false;
    });
  }

 private:
  void serve() {
    context_ = g_main_context_new();
    // Must come before the connection, the object and the name: GDBus delivers their callbacks to
    // the context that is thread-default at that moment. Otherwise they would go to the global
    // context, which this thread does not iterate.
    g_main_context_push_thread_default(context_);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, nullptr)
                : nullptr;
    g_free(address);
    guint registration = 0, own = 0;
    if (bus) {
      static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
 </interface>
</node>)xml",
                                                                nullptr);
      static const GDBusInterfaceVTable vtable{
          [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer p) {
            auto* self = static_cast<TrayHost*>(p);
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            // The callback runs after the reply is queued and without `lock_`, so it may take its
            // time or call owned(). The service is recorded only afterwards, so wait_for_item()
            // cannot return for it before the callback is done.
            if (self->on_register_) self->on_register_(service);
            std::lock_guard guard(self->lock_);
            self->services_.push_back(std::string(service) + " " + sender);
            self->changed_.notify_all();
          },
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
             GError**, gpointer) -> GVariant* {
            return g_str_equal(name, "ProtocolVersion") ? g_variant_new_int32(0)
                                                        : g_variant_new_boolean(TRUE);
          },
          nullptr,
          {}};
      registration = g_dbus_connection_register_object(
          bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr, nullptr);
      own = g_bus_own_name_on_connection(
          bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer p) {
            auto* self = static_cast<TrayHost*>(p);
            std::lock_guard guard(self->lock_);
            self->owned_ = true;
            self->changed_.notify_all();
          },
          nullptr, this, nullptr);
    }
    {
      // Reached with or without a bus, so the constructor does not hang when there is none.
      std::lock_guard guard(lock_);
      ready_ = true;
      changed_.notify_all();
    }
    while (!stopping_) g_main_context_iteration(context_, TRUE);
    if (own) g_bus_unown_name(own);
    if (registration) g_dbus_connection_unregister_object(bus, registration);
    if (bus) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    // Handles what giving up the name and the object left queued, without blocking, before the
    // context is dropped.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::function<void(const std::string&)> on_register_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool owned_ = false;
  std::vector<std::string> services_;
  // Atomic because the loop in serve() reads it without taking `lock_`.
  std::atomic<bool> stopping_ = false;
  GMainContext* context_ = nullptr;
};

}  // namespace kesto::testing
