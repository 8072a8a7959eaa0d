// The session lock and suspend signals on Linux, all over D-Bus and all delivered on the main
// thread (the connections dispatch in the default main context):
//  - logind on the system bus: PrepareForSleep(true) on its manager, and Lock on the object of
//    this process's own session (found once with GetSessionByPID), never another user's;
//  - the screen savers on the session bus: ActiveChanged(true) of org.freedesktop.ScreenSaver
//    and of org.gnome.ScreenSaver.
// Signals are only taken from the owners of those well-known names. A bus that cannot be reached
// is simply not watched.
#include <gio/gio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"

namespace kesto::platform {

namespace {

constexpr const char* kLogin1 = "org.freedesktop.login1";
constexpr const char* kLogin1Path = "/org/freedesktop/login1";
constexpr const char* kLogin1Manager = "org.freedesktop.login1.Manager";
constexpr const char* kLogin1Session = "org.freedesktop.login1.Session";

struct ScreenSaver {
  const char* name;
  const char* path;
};
constexpr ScreenSaver kScreenSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
};

class DBusSessionLock final : public SessionLockWatch {
 public:
  explicit DBusSessionLock(SessionLockHandler on_lock)
      : on_lock_(std::move(on_lock)), cancel_(g_cancellable_new()) {
    if ((system_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr))) {
      subscribe(system_, kLogin1, kLogin1Manager, "PrepareForSleep", kLogin1Path);
      subscribe(system_, kLogin1, kLogin1Session, "Lock", nullptr);
      // Our own session's object; its Lock signals are the only ones that count.
      g_dbus_connection_call(system_, kLogin1, kLogin1Path, kLogin1Manager, "GetSessionByPID",
                             g_variant_new("(u)", static_cast<guint32>(getpid())),
                             G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
                             &DBusSessionLock::on_session_path, this);
    }
    if ((session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))) {
      for (const ScreenSaver& s : kScreenSavers)
        subscribe(session_, s.name, s.name, "ActiveChanged", s.path);
    }
  }

  ~DBusSessionLock() override {
    g_cancellable_cancel(cancel_);
    for (auto [connection, id] : subscriptions_)
      g_dbus_connection_signal_unsubscribe(connection, id);
    if (system_) g_object_unref(system_);
    if (session_) g_object_unref(session_);
    g_object_unref(cancel_);
  }

 private:
  void subscribe(GDBusConnection* connection, const char* sender, const char* interface,
                 const char* member, const char* path) {
    guint id = g_dbus_connection_signal_subscribe(connection, sender, interface, member, path,
                                                  nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                  &DBusSessionLock::on_signal, this, nullptr);
    subscriptions_.emplace_back(connection, id);
  }

  static void on_session_path(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      // Cancelled means the watch is gone: `data` must not be touched. Any other failure (no
      // logind session) leaves Lock unwatched; suspend and the screen savers still count.
      g_error_free(error);
      return;
    }
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    static_cast<DBusSessionLock*>(data)->session_path_ = path;
    g_variant_unref(reply);
  }

  static void on_signal(GDBusConnection*, const char*, const char* path, const char*,
                        const char* member, GVariant* parameters, gpointer data) {
    auto* self = static_cast<DBusSessionLock*>(data);
    const std::string_view signal(member);
    bool lock = false;
    if (signal == "Lock") {
      lock = !self->session_path_.empty() && self->session_path_ == path;
    } else if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
      gboolean on = FALSE;
      g_variant_get(parameters, "(b)", &on);
      lock = on;  // PrepareForSleep(true): going to sleep; ActiveChanged(true): screen saver on
    }
    if (lock && self->on_lock_) self->on_lock_();
  }

  SessionLockHandler on_lock_;
  GCancellable* cancel_;
  GDBusConnection* system_ = nullptr;
  GDBusConnection* session_ = nullptr;
  std::vector<std::pair<GDBusConnection*, guint>> subscriptions_;
  std::string session_path_;
};

}  // namespace

std::unique_ptr<SessionLockWatch> watch_dbus_session_lock(SessionLockHandler on_lock) {
  return std::make_unique<DBusSessionLock>(std::move(on_lock));
}

}  // namespace kesto::platform
