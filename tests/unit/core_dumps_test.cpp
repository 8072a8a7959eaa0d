// A process that turned core dumps off, and a program it starts (as the web view starts its
// processes), crash without leaving a core. The same crash without it does leave one, so the test
// shows that this machine writes cores at all.
#include "platform/linux/core_dumps.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kesto::platform {
namespace {

namespace fs = std::filesystem;

// Core file names as the kernel's pattern makes them in the crashing process's folder.
bool has_core(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("core")) return true;
  }
  return false;
}

struct Crash {
  bool signalled = false;
  bool dumped = false;  // what the kernel says
  bool core_file = false;
};

// Starts a process in `dir` that may write cores as large as it likes, optionally turns them off,
// then runs a shell that ends itself with SIGSEGV.
Crash crash_child(const fs::path& dir, bool forbid) {
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit limit{};
    getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_CORE, &limit);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (forbid && !forbid_core_dumps()) _exit(125);
    execl("/bin/sh", "sh", "-c", "kill -SEGV $$", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Crash crash;
  crash.signalled = WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
  crash.dumped = WIFSIGNALED(status) && WCOREDUMP(status);
  crash.core_file = has_core(dir);
  return crash;
}

std::string core_pattern() {
  std::ifstream in("/proc/sys/kernel/core_pattern");
  std::string pattern;
  std::getline(in, pattern);
  return pattern;
}

TEST(CoreDumps, ACrashingChildLeavesNoCore) {
  rlimit limit{};
  getrlimit(RLIMIT_CORE, &limit);
  const std::string pattern = core_pattern();
  if (limit.rlim_max == 0 || pattern.empty() || pattern[0] == '|' ||
      pattern.find('/') != std::string::npos)
    GTEST_SKIP() << "cores here go nowhere this test can look (pattern \"" << pattern << "\")";

  const fs::path base = fs::temp_directory_path() / ("kesto-core-test-" + std::to_string(getpid()));
  fs::create_directories(base / "allowed");
  fs::create_directories(base / "forbidden");

  const Crash allowed = crash_child(base / "allowed", false);
  ASSERT_TRUE(allowed.signalled);
  if (!allowed.dumped || !allowed.core_file) {
    fs::remove_all(base);
    GTEST_SKIP() << "this machine writes no core file even when allowed";
  }

  const Crash forbidden = crash_child(base / "forbidden", true);
  EXPECT_TRUE(forbidden.signalled);
  EXPECT_FALSE(forbidden.dumped);
  EXPECT_FALSE(forbidden.core_file);
  fs::remove_all(base);
}

}  // namespace
}  // namespace kesto::platform
