// The real kesto executable under Xvfb, started where cores may be written: neither it nor any of
// its web view's processes may leave one, since they hold the session token, revealed values and
// the clipboard text.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/host_process.h"

namespace kesto::testing {
namespace {

namespace fs = std::filesystem;

// The processes below `pid`, read from /proc.
std::vector<pid_t> descendants(pid_t pid) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    children.emplace(parent, std::stoi(name));
  }
  std::vector<pid_t> out;
  std::vector<pid_t> todo{pid};
  while (!todo.empty()) {
    const pid_t next = todo.back();
    todo.pop_back();
    for (auto [it, end] = children.equal_range(next); it != end; ++it) {
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}

std::string command_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The soft and hard core size limits of a process as /proc shows them ("0 0", "unlimited ...").
std::string core_limits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Max core file size")) continue;
    std::istringstream fields(line.substr(std::string("Max core file size").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return soft + " " + hard;
  }
  return "gone";
}

bool has_core(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("core")) return true;
  }
  return false;
}

TEST(HostCoreDumps, NeitherTheProgramNorItsWebViewLeavesACore) {
  rlimit limit{};
  getrlimit(RLIMIT_CORE, &limit);
  if (limit.rlim_max == 0) GTEST_SKIP() << "cores are off for this whole session already";
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &limit), 0);

  Display display;
  ASSERT_TRUE(display.open());
  // The kernel writes a core into the crashing process's working folder.
  const fs::path here = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("kesto-host-core-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  Child host({KESTO_BIN});
  fs::current_path(here);
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(display.wait_for("Kesto", true, 1)) << "no window \"Kesto\" appeared";

  // Every process of the tree, the web view's included, has no room for a core.
  std::vector<pid_t> tree;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    tree = descendants(host.pid());
    bool web = false;
    for (pid_t pid : tree) web = web || command_name(pid).starts_with("WebKitWebProces");
    if (web) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no web process appeared";
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(core_limits(host.pid()), "0 0");
  for (pid_t pid : tree) {
    const std::string limits = core_limits(pid);
    if (limits != "gone") EXPECT_EQ(limits, "0 0") << command_name(pid);
  }

  // A crash of the program itself leaves nothing behind.
  kill(host.pid(), SIGSEGV);
  EXPECT_EQ(host.wait_exit(), 128 + SIGSEGV);
  EXPECT_FALSE(has_core(dir));
  for (pid_t pid : tree) kill(pid, SIGKILL);  // the web view's processes, left without a parent
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kesto::testing
