// The session store against the real Secret Service of the private desktop session
// (gnome-keyring, unlocked), and against no Secret Service at all.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/secret_vault.h"
#include "session/session_store.h"

namespace {

using kesto::bridge::CommandError;
using kesto::bridge::CommandResult;
using kesto::bridge::Json;
namespace session = kesto::session;

std::optional<std::string> message_of(const CommandResult& r) {
  if (auto* e = std::get_if<CommandError>(&r)) return e->message;
  return std::nullopt;
}
Json value_of(const CommandResult& r) {
  if (auto m = message_of(r)) ADD_FAILURE() << *m;
  auto* j = std::get_if<Json>(&r);
  return j ? *j : Json("<error>");
}

// What another Secret Service client sees under the target; nullopt when it finds nothing.
std::optional<std::string> secret_tool_lookup(const std::string& target) {
  std::string command = "secret-tool lookup target '" + target + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[512];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  int status = pclose(pipe.release());
  if (status != 0) return std::nullopt;
  return out;
}

// How many items any client finds under the target.
int items_under(const std::string& target) {
  std::string command = "secret-tool search --all target '" + target + "' 2>&1 | grep -c '^\\[/'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  int count = -1;
  if (fscanf(pipe.get(), "%d", &count) != 1) return -1;
  return count;
}

// Another program's item under the target, stored through libsecret with a schema of its own
// (which libsecret records as an extra attribute) and bytes that are not UTF-8.
void store_foreign_item(const std::string& target) {
  static const SecretSchema schema = {"org.example.Other",
                                      SECRET_SCHEMA_NONE,
                                      {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  SecretValue* value = secret_value_new("\xC3\x28", 2, "application/octet-stream");
  GError* error = nullptr;
  gboolean stored =
      secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "other", value, nullptr,
                                        &error, "target", target.c_str(), nullptr);
  secret_value_unref(value);
  ASSERT_TRUE(stored) << (error ? error->message : "");
}

class SessionKeyring : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs scripts/lib/desktop-session";
    // A target of its own per test, so that the tests never see each other's items.
    target_ = session::session_target(
        "app.kesto.test", std::string("https://127.0.0.1:") +
                              testing::UnitTest::GetInstance()->current_test_info()->name());
    vault_ = kesto::platform::make_system_credential_vault();
  }
  void TearDown() override {
    if (vault_) vault_->remove(target_);
  }
  CommandResult write(Json token) { return session::write_session(*vault_, target_, token); }
  CommandResult read() { return session::read_session(*vault_, target_); }

  std::string target_;
  std::unique_ptr<kesto::platform::CredentialVault> vault_;
};

TEST_F(SessionKeyring, StoreOverwriteAndDelete) {
  EXPECT_EQ(value_of(read()), Json(nullptr));
  EXPECT_EQ(value_of(write(nullptr)), Json(nullptr));  // deleting nothing

  EXPECT_EQ(value_of(write("first")), Json(nullptr));
  EXPECT_EQ(value_of(read()), Json("first"));
  EXPECT_EQ(secret_tool_lookup(target_), "first");  // one item, visible to other clients

  const std::string nul_and_umlauts("n\0ll-äöü-🔑", 16);
  EXPECT_EQ(value_of(write(nul_and_umlauts)), Json(nullptr));
  EXPECT_EQ(value_of(read()), Json(nul_and_umlauts));

  EXPECT_EQ(value_of(write(nullptr)), Json(nullptr));
  EXPECT_EQ(value_of(read()), Json(nullptr));
  EXPECT_EQ(secret_tool_lookup(target_), std::nullopt);
}

TEST_F(SessionKeyring, LimitsKeepThePreviousItem) {
  std::string twobyte_512, twobyte_513;
  for (int i = 0; i < 512; ++i) twobyte_512 += "ß";
  twobyte_513 = twobyte_512 + "ß";

  ASSERT_EQ(value_of(write(std::string(1024, 'k'))), Json(nullptr));
  EXPECT_EQ(value_of(read()), Json(std::string(1024, 'k')));
  for (const std::string& refused : {std::string(1025, 'x'), twobyte_513, std::string()}) {
    EXPECT_EQ(message_of(write(refused)), "Ungültige App-Sitzung.");
    EXPECT_EQ(value_of(read()), Json(std::string(1024, 'k')));
  }
  EXPECT_EQ(value_of(write(twobyte_512)), Json(nullptr));
  EXPECT_EQ(value_of(read()), Json(twobyte_512));
}

TEST_F(SessionKeyring, InvalidUtf8FromAnotherClientIsReportedAndKept) {
  std::string command =
      "printf 'gr\\374\\337' | secret-tool store --label=foreign target '" + target_ + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);

  EXPECT_EQ(message_of(read()), "Gespeicherte Anmeldung ist ungültig.");
  EXPECT_EQ(secret_tool_lookup(target_), "gr\xFC\xDF");  // not repaired, not deleted

  // The next sign-in replaces it.
  EXPECT_EQ(value_of(write("fresh")), Json(nullptr));
  EXPECT_EQ(value_of(read()), Json("fresh"));
  EXPECT_EQ(items_under(target_), 1);
}

TEST_F(SessionKeyring, AWriteLeavesOneItemUnderTheTarget) {
  store_foreign_item(target_);
  EXPECT_EQ(message_of(read()), "Gespeicherte Anmeldung ist ungültig.");
  ASSERT_EQ(value_of(write("first")), Json(nullptr));
  EXPECT_EQ(items_under(target_), 1);
  EXPECT_EQ(value_of(read()), Json("first"));
  // Replacing our own item keeps it single as well.
  ASSERT_EQ(value_of(write("second")), Json(nullptr));
  EXPECT_EQ(items_under(target_), 1);
  EXPECT_EQ(secret_tool_lookup(target_), "second");
}

// With no session bus at all, each operation reports its own failure and none pretends that
// nothing was stored. Runs in a child process, since libsecret keeps its connection per process.
TEST(SessionWithoutSecretService, FailuresGiveTheMessages) {
  if (std::getenv("KESTO_TEST_NO_BUS_CHILD")) {
    auto vault = kesto::platform::make_system_credential_vault();
    const std::string target = session::session_target("app.kesto.test", "https://nobus");
    EXPECT_EQ(message_of(session::read_session(*vault, target)),
              "Windows-Anmeldedaten konnten nicht gelesen werden.");
    EXPECT_EQ(message_of(session::write_session(*vault, target, Json("t"))),
              "Windows-Anmeldedaten konnten nicht gespeichert werden.");
    EXPECT_EQ(message_of(session::write_session(*vault, target, Json(nullptr))),
              "Windows-Anmeldedaten konnten nicht gespeichert werden.");
    return;
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::string command =
      std::string("env -u DISPLAY -u WAYLAND_DISPLAY KESTO_TEST_NO_BUS_CHILD=1 ") +
      "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus '" + self +
      "' --gtest_filter=SessionWithoutSecretService.* >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// The path of this test program, for running parts of it in a session of their own.
std::string self_path() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  self[n] = '\0';
  return self;
}

// Locks the default collection, as the desktop does when the screen locks. The keyring then asks
// its prompter for the password before it hands out or deletes anything.
void lock_default_collection() {
  GError* error = nullptr;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_TRUE(service) << (error ? error->message : "");
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(collection) << (error ? error->message : "");
  GList one = {collection, nullptr, nullptr};
  ASSERT_EQ(secret_service_lock_sync(service, &one, nullptr, nullptr, &error), 1)
      << (error ? error->message : "");
  g_object_unref(collection);
  g_object_unref(service);
}

// Waits until no unlock prompt is on screen (a dismissed one takes a moment to go).
void wait_for_no_prompt() {
  for (int i = 0; i < 300; ++i) {
    if (std::system("xdotool search --onlyvisible --class gcr-prompter >/dev/null 2>&1") != 0)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "an unlock prompt stayed on screen";
}

// Answers the keyring's unlock prompt (gcr-prompter on this display) with the password.
void answer_unlock_prompt(const std::string& password) {
  std::string command =
      "timeout 60 xdotool search --sync --onlyvisible --class gcr-prompter windowfocus --sync %1 "
      "&& xdotool type --delay 30 '" +
      password + "' && xdotool key Return";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// Sign-out while the keyring is locked. Runs in a desktop session of its own (its own bus and a
// keyring whose password the test knows), so that locking it disturbs no other test.
TEST(SessionLockedKeyring, SignOutUnlocksFirstOrReportsTheFailure) {
  const char* child = std::getenv("KESTO_TEST_LOCKED_CHILD");
  if (child) {
    const std::string target = session::session_target("app.kesto.test", "https://locked");
    auto patient = kesto::platform::make_system_credential_vault();
    auto store_and_lock = [&] {
      ASSERT_EQ(value_of(session::write_session(*patient, target, Json("token"))), Json(nullptr));
      ASSERT_NO_FATAL_FAILURE(lock_default_collection());
      ASSERT_EQ(items_under(target), 1);
    };

    if (std::string(child) == "display") {
      // The user types the keyring's password into the prompt: the item is deleted.
      ASSERT_NO_FATAL_FAILURE(store_and_lock());
      std::thread user(answer_unlock_prompt, "pw");
      EXPECT_EQ(value_of(session::write_session(*patient, target, Json(nullptr))), Json(nullptr));
      user.join();
      EXPECT_EQ(items_under(target), 0);
      EXPECT_EQ(value_of(session::read_session(*patient, target)), Json(nullptr));
      wait_for_no_prompt();
    }

    // Nobody answers the prompt (or no prompter can show one): the commands give up, say so and
    // leave the item in place, instead of reporting a sign-out that did not happen.
    ASSERT_NO_FATAL_FAILURE(store_and_lock());
    auto hasty = kesto::platform::make_secret_service_vault(std::chrono::seconds(2));
    EXPECT_EQ(message_of(session::write_session(*hasty, target, Json(nullptr))),
              "Windows-Anmeldedaten konnten nicht gespeichert werden.");
    EXPECT_EQ(message_of(session::read_session(*hasty, target)),
              "Windows-Anmeldedaten konnten nicht gelesen werden.");
    EXPECT_EQ(items_under(target), 1);
    return;
  }
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs scripts/lib/desktop-session";
  for (const std::string variant : {"display", "no-display"}) {
    SCOPED_TRACE(variant);
    char home_template[] = "/tmp/kesto-locked.XXXXXX";
    ASSERT_TRUE(mkdtemp(home_template));
    const std::string home = home_template;
    std::string command = std::string(variant == "no-display" ? "env -u DISPLAY " : "env ") +
                          "HOME=" + home + " XDG_DATA_HOME=" + home +
                          "/data XDG_CONFIG_HOME=" + home + "/config XDG_CACHE_HOME=" + home +
                          "/cache XDG_RUNTIME_DIR=" + home + " KESTO_TEST_LOCKED_CHILD=" + variant +
                          " dbus-run-session -- sh -c 'eval \"$(printf pw | gnome-keyring-daemon "
                          "--unlock --components=secrets)\" >/dev/null; exec \"$0\" "
                          "--gtest_filter=SessionLockedKeyring.*' '" +
                          self_path() + "' >" + home + "/log 2>&1";
    int status = std::system(command.c_str());
    if (status != 0) {
      std::string log = "cat " + home + "/log";
      std::system(log.c_str());
    }
    EXPECT_EQ(status, 0);
    std::system(("rm -rf '" + home + "'").c_str());
  }
}
}  // namespace
