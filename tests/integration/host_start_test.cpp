// The real kesto executable under Xvfb: its window on a plain start and none in the background,
// a second start that hands over and ends with 0, and the close that ends the program with 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/host_process.h"

namespace kesto::testing {
namespace {

constexpr const char* kTitle = "Kesto";

// A start in the background shows nothing to wait for; the single-instance facility's socket
// tells when the primary is there to take later starts.
bool wait_for_primary() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path socket =
      std::filesystem::path(runtime ? runtime : "/tmp") / "app.kesto.desktop" / "instance.sock";
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!std::filesystem::exists(socket)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

TEST(HostStart, PlainStartShowsTheWindowAndClosingEndsWithZero) {
  Display display;
  ASSERT_TRUE(display.open());
  Child host({KESTO_BIN});
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(display.wait_for(kTitle, true, 1)) << "no window \"Kesto\" appeared";

  // A second start creates no window of its own and ends with 0; the first keeps one window.
  Child second({KESTO_BIN});
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_EQ(display.windows(kTitle, false).size(), 1u);
  EXPECT_FALSE(host.wait_exit(0ms));

  // Close-to-tray is off by default: the close request ends the program with status 0.
  display.request_close(display.windows(kTitle, true).at(0));
  EXPECT_EQ(host.wait_exit(), 0);
  EXPECT_TRUE(display.wait_for(kTitle, false, 0));
}

TEST(HostStart, BackgroundStartShowsNoWindowUntilAPlainSecondStart) {
  Display display;
  ASSERT_TRUE(display.open());
  Child host({KESTO_BIN, "--background"});
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(wait_for_primary());

  // Once a later start with "--background" has been handed over, the primary's setup routine
  // has run: still nothing is shown.
  Child quiet({KESTO_BIN, "--background"});
  EXPECT_EQ(quiet.wait_exit(), 0);
  EXPECT_TRUE(display.windows(kTitle, true).empty());

  // "--background" is matched exactly: a start with a variant of it shows the window.
  Child variant({KESTO_BIN, "--Background"});
  EXPECT_EQ(variant.wait_exit(), 0);
  EXPECT_TRUE(display.wait_for(kTitle, true, 1));
  EXPECT_FALSE(host.wait_exit(0ms));
}

}  // namespace
}  // namespace kesto::testing
