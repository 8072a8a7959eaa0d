// The single-instance hand-off between real processes: this test binary, started again with
// KESTO_SI_ROLE set, is the "tiny program" that claims the instance the way the host does.
#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/handoff_message.h"
#include "platform/single_instance.h"

using namespace kesto::platform;

namespace {

constexpr char kAppId[] = "app.kesto.test-single";

std::string join(const SecondStart& s) {
  std::string out;
  for (const auto& a : s.argv) out += a + "|";
  return out + "cwd=" + s.cwd + "|token=" + s.activation_token;
}

// Helper roles, run in a child process started from the tests below:
//   primary  claims the instance, says "primary", then prints every later start it receives;
//   start    claims the instance once and says what happened; exit status 0 as a second start.
int run_helper(const char* role, int argc, char** argv) {
  auto start = current_start(argc, argv);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto claim = claim_single_instance(kAppId, start, [](SecondStart s) {
    std::printf("got %s\n", join(s).c_str());
    std::fflush(stdout);
  });
  if (auto* error = std::get_if<std::string>(&claim)) {
    std::printf("error %s\n", error->c_str());
    return 2;
  }
  if (auto* secondary = std::get_if<SecondaryStart>(&claim)) {
    std::printf(secondary->handed_off ? "handed-off\n" : "lost\n");
    return 0;
  }
  std::printf("primary\n");
  std::fflush(stdout);
  if (std::string(role) == "primary") g_main_loop_run(loop);
  return 0;
}

[[maybe_unused]] const int helper = [] {
  const char* role = std::getenv("KESTO_SI_ROLE");
  if (!role) return 0;
  // The arguments of this "start" come from the environment, so that gtest never sees them.
  std::vector<std::string> args{"/usr/bin/kesto"};
  if (const char* extra = std::getenv("KESTO_SI_ARGS")) {
    gchar** parts = g_strsplit(extra, "\x1f", -1);
    for (gchar** p = parts; *p; ++p) args.emplace_back(*p);
    g_strfreev(parts);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  std::exit(run_helper(role, static_cast<int>(argv.size()), argv.data()));
}();

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kesto-si-XXXXXX";
    runtime_ = mkdtemp(tmpl);
    g_setenv("XDG_RUNTIME_DIR", runtime_.c_str(), TRUE);
  }
  void TearDown() override {
    for (auto& [p, in] : lines_) g_object_unref(in);
    for (GSubprocess* p : children_) {
      g_subprocess_send_signal(p, SIGKILL);
      g_subprocess_wait(p, nullptr, nullptr);
      g_object_unref(p);
    }
    std::string cmd = "rm -rf '" + runtime_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  GSubprocess* spawn(const char* role, const std::string& args = "", const std::string& cwd = "/",
                     const char* token = nullptr) {
    GSubprocessLauncher* l = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    g_subprocess_launcher_setenv(l, "KESTO_SI_ROLE", role, TRUE);
    g_subprocess_launcher_setenv(l, "KESTO_SI_ARGS", args.c_str(), TRUE);
    g_subprocess_launcher_unsetenv(l, "DESKTOP_STARTUP_ID");
    if (token)
      g_subprocess_launcher_setenv(l, "XDG_ACTIVATION_TOKEN", token, TRUE);
    else
      g_subprocess_launcher_unsetenv(l, "XDG_ACTIVATION_TOKEN");
    g_subprocess_launcher_set_cwd(l, cwd.c_str());
    GError* error = nullptr;
    GSubprocess* p = g_subprocess_launcher_spawn(l, &error, "/proc/self/exe", nullptr);
    g_object_unref(l);
    EXPECT_TRUE(p) << (error ? error->message : "");
    children_.push_back(p);
    return p;
  }

  // One line of a helper's output, waiting for it (a helper that dies gives "").
  std::string read_line(GSubprocess* p) {
    GDataInputStream*& in = lines_[p];
    if (!in) in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(p));
    gchar* line = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr);
    std::string out = line ? line : "";
    g_free(line);
    return out;
  }

  // Runs a second start to its end; its output and exit status.
  std::pair<std::string, int> second_start(const std::string& args, const std::string& cwd = "/",
                                           const char* token = nullptr) {
    GSubprocess* p = spawn("start", args, cwd, token);
    gchar* out = nullptr;
    g_subprocess_communicate_utf8(p, nullptr, nullptr, &out, nullptr, nullptr);
    std::string text = out ? out : "";
    g_free(out);
    return {text, g_subprocess_get_exit_status(p)};
  }

  std::string runtime_;
  std::vector<GSubprocess*> children_;
  std::map<GSubprocess*, GDataInputStream*> lines_;
};

// Runs this thread's main loop until `done` holds; false if that takes unreasonably long (a
// minute: on a busy machine a second start may take seconds to be scheduled).
template <typename Pred>
bool spin_until(Pred done) {
  bool expired = false;
  guint guard = g_timeout_add_seconds(
      60,
      [](gpointer p) {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(guard);
  return !expired;
}

TEST_F(SingleInstance, LaterStartHandsArgumentsDirectoryAndTokenToThePrimary) {
  GSubprocess* primary = spawn("primary");
  ASSERT_EQ(read_line(primary), "primary");

  auto [out, status] =
      second_start("kesto://auth/callback?code=1\x1f--background", "/usr", "activation-42");
  EXPECT_EQ(out, "handed-off\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(
      read_line(primary),
      "got /usr/bin/kesto|kesto://auth/callback?code=1|--background|cwd=/usr|token=activation-42");

  // The primary keeps serving: a second hand-off in a row arrives as well.
  EXPECT_EQ(second_start("").first, "handed-off\n");
  EXPECT_EQ(read_line(primary), "got /usr/bin/kesto|cwd=/|token=");
}

TEST_F(SingleInstance, ThePrimaryInThisProcessReceivesOnItsMainLoop) {
  std::optional<SecondStart> received;
  auto claim = claim_single_instance(kAppId, current_start(0, nullptr),
                                     [&](SecondStart s) { received = std::move(s); });
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PrimaryInstance>>(claim));

  GSubprocess* later = spawn("start", "x", "/tmp");
  // The hand-off completes only while this main loop runs.
  ASSERT_TRUE(spin_until([&] { return received.has_value(); }));
  EXPECT_EQ(read_line(later), "handed-off");
  ASSERT_TRUE(g_subprocess_wait(later, nullptr, nullptr));
  EXPECT_EQ(g_subprocess_get_exit_status(later), 0);
  EXPECT_EQ(join(*received), "/usr/bin/kesto|x|cwd=/tmp|token=");
}

TEST_F(SingleInstance, StartAfterADeadPrimaryBecomesThePrimary) {
  GSubprocess* primary = spawn("primary");
  ASSERT_EQ(read_line(primary), "primary");
  g_subprocess_send_signal(primary, SIGKILL);
  g_subprocess_wait(primary, nullptr, nullptr);
  ASSERT_TRUE(g_file_test((runtime_ + "/" + kAppId + "/instance.sock").c_str(), G_FILE_TEST_EXISTS))
      << "the dead primary should have left its socket behind";

  GSubprocess* next = spawn("primary");
  EXPECT_EQ(read_line(next), "primary");
  EXPECT_EQ(second_start("y").first, "handed-off\n");
  EXPECT_EQ(read_line(next), "got /usr/bin/kesto|y|cwd=/|token=");
}

TEST_F(SingleInstance, GarbageOnTheSocketDoesNotHurtThePrimary) {
  GSubprocess* primary = spawn("primary");
  ASSERT_EQ(read_line(primary), "primary");
  const std::string path = runtime_ + "/" + kAppId + "/instance.sock";
  const std::string junk[] = {
      "GET / HTTP/1.1\r\n\r\n",
      std::string("KSI1\xff\xff\xff\x7f", 8),             // announces a body far too large
      std::string("KSI1\x08\0\0\0\xff\xff\xff\xff", 12),  // more arguments than bytes
      "KSI1",                                             // then nothing: the client hangs up
  };
  for (const auto& bytes : junk) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    shutdown(fd, SHUT_WR);
    char answer;
    EXPECT_EQ(recv(fd, &answer, 1, 0), 0) << "no acceptance for garbage";
    close(fd);
  }
  EXPECT_EQ(second_start("z").first, "handed-off\n");
  EXPECT_EQ(read_line(primary), "got /usr/bin/kesto|z|cwd=/|token=");
}

TEST_F(SingleInstance, AnUnreachablePrimaryLosesTheStartButNeverHangs) {
  const std::string dir = runtime_ + "/" + kAppId;
  const SingleInstanceTiming quick{4, std::chrono::milliseconds(25),
                                   std::chrono::milliseconds(300)};
  auto ignore = [](SecondStart) {};

  // A primary that holds the lock but never listens.
  auto first = claim_single_instance(kAppId, current_start(0, nullptr), ignore, quick);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PrimaryInstance>>(first));
  int lock = open((dir + "/instance.lock").c_str(), O_RDWR);
  first = SecondaryStart{};  // gives the lock and the socket up
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  auto lost = claim_single_instance(kAppId, current_start(0, nullptr), ignore, quick);
  ASSERT_TRUE(std::holds_alternative<SecondaryStart>(lost));
  EXPECT_FALSE(std::get<SecondaryStart>(lost).handed_off);

  // A primary that listens but never answers: given up after the accept timeout.
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  (dir + "/instance.sock").copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  auto unanswered = claim_single_instance(kAppId, current_start(0, nullptr), ignore, quick);
  ASSERT_TRUE(std::holds_alternative<SecondaryStart>(unanswered));
  EXPECT_FALSE(std::get<SecondaryStart>(unanswered).handed_off);
  close(listener);
  close(lock);
}

// With every descriptor in use the primary cannot accept a start. It must rest rather than spin
// the main loop, and take the start once descriptors are free again.
TEST_F(SingleInstance, OutOfDescriptorsThePrimaryRestsAndRecovers) {
  std::optional<SecondStart> received;
  auto claim = claim_single_instance(kAppId, current_start(0, nullptr),
                                     [&](SecondStart s) { received = std::move(s); });
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PrimaryInstance>>(claim));

  int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  (runtime_ + "/" + kAppId + "/instance.sock").copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  SecondStart start;
  start.argv = {"/usr/bin/kesto", "late"};
  start.cwd = "/";
  auto message = kesto::platform::handoff::encode(start);
  ASSERT_TRUE(message);
  ASSERT_EQ(send(client, message->data(), message->size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(message->size()));

  // No new descriptor below the limit: the lowest free one is at it.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);

  // A spinning primary would be dispatched on every one of these turns.
  int dispatched = 0;
  for (int turn = 0; turn < 1000; ++turn) dispatched += g_main_context_iteration(nullptr, FALSE);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LT(dispatched, 100);
  EXPECT_FALSE(received.has_value());

  ASSERT_TRUE(spin_until([&] { return received.has_value(); }));
  EXPECT_EQ(join(*received), "/usr/bin/kesto|late|cwd=/|token=");
  char answer = 0;
  EXPECT_EQ(recv(client, &answer, 1, 0), 1);
  EXPECT_EQ(answer, kesto::platform::handoff::kAccepted);
  close(client);
}

TEST_F(SingleInstance, RefusesAPlaceThatIsNotPrivate) {
  // Someone else's (or an open) folder under the app's name in the runtime folder: the start
  // moves to its own folder under /tmp rather than talk through a place others can enter.
  const std::string dir = runtime_ + "/" + kAppId;
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  auto claim = claim_single_instance(kAppId, current_start(0, nullptr), [](SecondStart) {});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PrimaryInstance>>(claim));
  EXPECT_FALSE(g_file_test((dir + "/instance.lock").c_str(), G_FILE_TEST_EXISTS));

  claim = SecondaryStart{};
  const std::string fallback =
      "rm -rf /tmp/" + std::string(kAppId) + "-" + std::to_string(getuid());
  ASSERT_EQ(std::system(fallback.c_str()), 0);

  EXPECT_TRUE(std::holds_alternative<std::string>(
      claim_single_instance("../escape", current_start(0, nullptr), [](SecondStart) {})));
}

}  // namespace
