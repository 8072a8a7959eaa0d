// The computer's lock in the real host: a suspend announced by the stand-in logind and the screen
// saver coming on each tell the page what hiding the window tells it (kesto:hidden), while the
// window stays shown.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/host_process.h"
#include "support/lock_stand_ins.h"

namespace kesto::testing {
namespace {

constexpr const char* kTitle = "Kesto";

int hidden_lines(Child& host) {
  int hidden = 0;
  for (const auto& line : host.lines()) hidden += line.rfind("PROBE hidden ", 0) == 0;
  return hidden;
}

TEST(HostLock, SuspendAndScreenSaverWipeLikeHidingAndTheWindowStays) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  LockStandIns stand_ins;
  ASSERT_TRUE(stand_ins.ready());
  // The host finds the stand-in logind as its system bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS"), 1);
  Display display;
  Child host({KESTO_PROBE_HOST});
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_TRUE(host.wait_line("PROBE ready "));
  ASSERT_TRUE(display.wait_for(kTitle, true, 1));

  // The host asks for its session once it watches; answer it (the stand-in runs on this thread).
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (stand_ins.session_queries == 0 && std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(stand_ins.session_queries, 1);
  EXPECT_EQ(hidden_lines(host), 0);

  stand_ins.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                 g_variant_new("(b)", TRUE));
  EXPECT_TRUE(host.wait_line("PROBE hidden "));
  EXPECT_EQ(display.windows(kTitle, true).size(), 1u);

  stand_ins.emit("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged",
                 g_variant_new("(b)", TRUE));
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (hidden_lines(host) < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(hidden_lines(host), 2);
  EXPECT_EQ(display.windows(kTitle, true).size(), 1u);
  EXPECT_FALSE(host.wait_exit(0ms));
}

}  // namespace
}  // namespace kesto::testing
