// The real kesto executable under Xvfb: its window on a plain start and none in the background,
// a second start that hands over and ends with 0, and the close that ends the program with 0.
#include <gtest/gtest.h>

#include <sys/stat.h>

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

// The access bits of a folder for group and others.
int shared_bits(const std::filesystem::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 077) : -1;
}

TEST(HostStart, PlainStartShowsTheWindowAndClosingEndsWithZero) {
  Display display;
  ASSERT_TRUE(display.open());
  // The web view's folders (the offline copy is in there), as an earlier start may have left
  // them: open to everyone. The start closes them to all but the user; a new one is made closed.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* cache_home = std::getenv("XDG_CACHE_HOME");
  ASSERT_TRUE(data_home && cache_home) << "needs scripts/lib/desktop-session";
  const auto data = std::filesystem::path(data_home) / "app.kesto.desktop";
  const auto cache = std::filesystem::path(cache_home) / "app.kesto.desktop";
  std::filesystem::create_directories(data);
  chmod(data.c_str(), 0755);
  std::filesystem::remove_all(cache);

  Child host({KESTO_BIN});
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(display.wait_for(kTitle, true, 1)) << "no window \"Kesto\" appeared";
  EXPECT_EQ(shared_bits(data), 0);
  EXPECT_EQ(shared_bits(cache), 0);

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

// The window lives on the X server, as the hot keys do: a Wayland session's XWayland, whatever
// GDK_BACKEND asks for. Without any X display the user is told so.
TEST(HostStart, UsesX11AndSaysSoWhenThereIsNone) {
  Display display;
  ASSERT_TRUE(display.open());
  Child wayland_asked(
      {"/usr/bin/env", "GDK_BACKEND=wayland", "WAYLAND_DISPLAY=kesto-no-such-socket", KESTO_BIN});
  ASSERT_TRUE(display.wait_for(kTitle, true, 1)) << "no window on the X display";
  display.request_close(display.windows(kTitle, true).at(0));
  EXPECT_EQ(wayland_asked.wait_exit(), 0);

  Child no_display({"/bin/sh", "-c",
                    std::string("exec env -u DISPLAY WAYLAND_DISPLAY=kesto-no-such-socket '") +
                        KESTO_BIN + "' 2>&1"});
  EXPECT_TRUE(no_display.wait_line("kesto: Keine X11-Anzeige gefunden"));
  EXPECT_NE(no_display.wait_exit(), 0);
}

}  // namespace
}  // namespace kesto::testing
