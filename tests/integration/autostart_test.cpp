// The autostart entry of a program whose file an upgrade replaced while it ran.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/autostart.h"

namespace {

namespace fs = std::filesystem;

// Run from a copy of this test program: replaces its own file the way a package upgrade does
// (the old file removed, a new one put at the same path), then writes the autostart entry.
[[maybe_unused]] const int upgraded_child = [] {
  const char* self = std::getenv("KESTO_AUTOSTART_UPGRADED_CHILD");
  if (!self) return 0;
  unlink(self);
  { std::ofstream(self) << "#!/bin/sh\n"; }
  chmod(self, 0755);
  auto error = kesto::platform::make_autostart("kesto-test", {"--background"})->enable();
  std::exit(error ? 1 : 0);
}();

TEST(Autostart, AfterAnUpgradeTheEntryNamesTheInstalledProgram) {
  char tmpl[] = "/tmp/kesto-autostart.XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const fs::path dir = tmpl;
  const fs::path program = dir / "kesto";
  fs::copy_file("/proc/self/exe", program);
  fs::permissions(program, fs::perms::owner_all);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("KESTO_AUTOSTART_UPGRADED_CHILD", program.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::ifstream entry(dir / "config" / "autostart" / "kesto-test.desktop");
  std::stringstream text;
  text << entry.rdbuf();
  EXPECT_NE(text.str().find("\nExec=\"" + program.string() + "\" \"--background\"\n"),
            std::string::npos)
      << text.str();
  fs::remove_all(dir);
}

}  // namespace
