// The Linux session lock source against stand-ins on the private bus of the test session: logind
// (reached as the "system bus" through DBUS_SYSTEM_BUS_ADDRESS, which points at the same private
// bus) and the two screen savers. Only a lock of this process's own session, a suspend and a
// screen saver coming on count, and only from the owners of those names.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/linux_platform.h"
#include "support/lock_stand_ins.h"
#include "x11_test_keyboard.h"

namespace kesto::platform {
namespace {

using testing::connect_private_bus;
using testing::iterate_until;
using testing::kOtherSession;
using testing::kOwnSession;
using testing::LockStandIns;
using testing::round_trip;

TEST(DBusSessionLock, LockSuspendAndScreenSaverOfTheOwnSessionCount) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  // logind lives on the system bus; here the stand-in is on the test session's private bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS"), 1);
  LockStandIns stand_ins;
  ASSERT_TRUE(stand_ins.ready());

  int locks = 0;
  auto watch = watch_dbus_session_lock([&] { ++locks; });
  ASSERT_TRUE(iterate_until([&] { return stand_ins.session_queries == 1; }));
  // The watch's subscriptions are on the process's shared connections: a round trip on each
  // makes sure the bus has them before anything is sent.
  round_trip(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
  round_trip(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));

  // Each step sends signals that must not count, then one that must; the count after the one
  // that must shows whether any of the others counted too (the bus keeps their order).
  struct Step {
    const char* path;
    const char* interface;
    const char* member;
    bool argument;  // for the (b) signals
  };
  const Step steps[] = {
      {"/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", false},
      {"/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", true},
      {kOtherSession, "org.freedesktop.login1.Session", "Lock", false},
      {kOwnSession, "org.freedesktop.login1.Session", "Unlock", false},
      {kOwnSession, "org.freedesktop.login1.Session", "Lock", false},
      {"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", false},
      {"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", true},
      {"/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", false},
      {"/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", true},
  };
  const bool counts[] = {false, true, false, false, true, false, true, false, true};
  int expected = 0;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    const bool is_bool =
        std::string_view(s.member) != "Lock" && std::string_view(s.member) != "Unlock";
    stand_ins.emit(s.path, s.interface, s.member,
                   is_bool ? g_variant_new("(b)", s.argument) : nullptr);
    if (!counts[i]) continue;
    ++expected;
    ASSERT_TRUE(iterate_until([&] { return locks >= expected; })) << s.member;
    EXPECT_EQ(locks, expected) << "step " << i;
  }

  // The same signal from someone who does not own the name is not the screen saver.
  GDBusConnection* impostor = connect_private_bus();
  ASSERT_NE(impostor, nullptr);
  LockStandIns::emit_from(impostor, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                          "ActiveChanged", g_variant_new("(b)", TRUE));
  LockStandIns::emit_from(impostor, kOwnSession, "org.freedesktop.login1.Session", "Lock", nullptr);
  stand_ins.emit("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
                 g_variant_new("(b)", TRUE));
  ASSERT_TRUE(iterate_until([&] { return locks >= expected + 1; }));
  EXPECT_EQ(locks, expected + 1);
  g_object_unref(impostor);

  // Once the watch is gone, nothing reaches its handler.
  watch.reset();
  const int before = locks;
  stand_ins.emit(kOwnSession, "org.freedesktop.login1.Session", "Lock", nullptr);
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(locks, before);
}

}  // namespace
}  // namespace kesto::platform
