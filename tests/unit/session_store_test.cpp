#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "session/session_store.h"

namespace {

using kesto::bridge::CommandError;
using kesto::bridge::CommandResult;
using kesto::bridge::Json;
using kesto::platform::CredentialVault;
using kesto::platform::VaultRead;
using kesto::platform::VaultStatus;
namespace session = kesto::session;

const std::string kTarget = "app.kesto.desktop/session/https://127.0.0.1:8443";

// An in-memory vault with switchable failures, counting the calls that change something.
class FakeVault : public CredentialVault {
 public:
  std::map<std::string, std::string> items;
  bool fail_read = false, fail_write = false, fail_remove = false;
  int writes = 0, removes = 0;

  VaultRead read(const std::string& target) override {
    if (fail_read) return {VaultStatus::Failed, {}};
    auto it = items.find(target);
    if (it == items.end()) return {VaultStatus::NotFound, {}};
    return {VaultStatus::Ok, it->second};
  }
  VaultStatus write(const std::string& target, std::string_view secret) override {
    ++writes;
    if (fail_write) return VaultStatus::Failed;
    items[target] = std::string(secret);
    return VaultStatus::Ok;
  }
  VaultStatus remove(const std::string& target) override {
    ++removes;
    if (fail_remove) return VaultStatus::Failed;
    return items.erase(target) ? VaultStatus::Ok : VaultStatus::NotFound;
  }
};

std::optional<std::string> message_of(const CommandResult& r) {
  if (auto* e = std::get_if<CommandError>(&r)) return e->message;
  return std::nullopt;
}
Json value_of(const CommandResult& r) {
  EXPECT_FALSE(message_of(r)) << *message_of(r);
  auto* j = std::get_if<Json>(&r);
  return j ? *j : Json("<error>");
}

std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.append(unit);
  return s;
}

TEST(SessionTarget, JoinsIdentifierAndApiBase) {
  EXPECT_EQ(session::session_target("app.kesto.desktop", "https://127.0.0.1:8443"), kTarget);
}

TEST(WriteSession, LimitsCountUtf8Bytes) {
  struct Case {
    const char* name;
    std::string token;
    bool accepted;
  };
  const Case cases[] = {
      {"one byte", "x", true},
      {"1024 bytes", std::string(1024, 'a'), true},
      {"1025 bytes", std::string(1025, 'a'), false},
      {"512 two-byte characters", repeat("ä", 512), true},
      {"513 two-byte characters", repeat("ä", 513), false},
      {"empty", "", false},
      {"embedded NUL and emoji", std::string("a\0b\xF0\x9F\x94\x91", 7), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVault vault;
    vault.items[kTarget] = "previous";
    CommandResult r = session::write_session(vault, kTarget, Json(c.token));
    if (c.accepted) {
      EXPECT_EQ(value_of(r), Json(nullptr));
      EXPECT_EQ(vault.items[kTarget], c.token);
    } else {
      EXPECT_EQ(message_of(r), "Ungültige App-Sitzung.");
      // Refused before the vault is touched: the earlier token stays.
      EXPECT_EQ(vault.writes + vault.removes, 0);
      EXPECT_EQ(vault.items[kTarget], "previous");
    }
  }
}

TEST(WriteSession, NullDeletesAndDeletingNothingSucceeds) {
  FakeVault vault;
  vault.items[kTarget] = "token";
  vault.items["other/session/https://elsewhere"] = "kept";
  EXPECT_EQ(value_of(session::write_session(vault, kTarget, Json(nullptr))), Json(nullptr));
  EXPECT_FALSE(vault.items.contains(kTarget));
  EXPECT_EQ(value_of(session::write_session(vault, kTarget, Json(nullptr))), Json(nullptr));
  EXPECT_EQ(vault.items.size(), 1u);
}

TEST(WriteSession, VaultFailuresGiveTheWriteMessage) {
  FakeVault write_fails;
  write_fails.fail_write = true;
  EXPECT_EQ(message_of(session::write_session(write_fails, kTarget, Json("t"))),
            "Windows-Anmeldedaten konnten nicht gespeichert werden.");
  FakeVault remove_fails;
  remove_fails.fail_remove = true;
  EXPECT_EQ(message_of(session::write_session(remove_fails, kTarget, Json(nullptr))),
            "Windows-Anmeldedaten konnten nicht gespeichert werden.");
}

TEST(ReadSession, Outcomes) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // nullopt: nothing stored
    bool fail;
    CommandResult expected;
  };
  const Case cases[] = {
      {"nothing stored", std::nullopt, false, Json(nullptr)},
      {"empty item", "", false, Json(nullptr)},
      {"token", "abc.def", false, Json("abc.def")},
      {"no length limit on reading", std::string(5000, 'z'), false, Json(std::string(5000, 'z'))},
      {"vault failure", std::nullopt, true,
       CommandError{"Windows-Anmeldedaten konnten nicht gelesen werden."}},
      {"Latin-1 bytes", "gr\xFC\xDF", false, CommandError{"Gespeicherte Anmeldung ist ungültig."}},
      {"truncated sequence", "ab\xE2\x82", false,
       CommandError{"Gespeicherte Anmeldung ist ungültig."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVault vault;
    vault.fail_read = c.fail;
    if (c.stored) vault.items[kTarget] = *c.stored;
    CommandResult r = session::read_session(vault, kTarget);
    EXPECT_EQ(message_of(r), message_of(c.expected));
    if (!message_of(c.expected)) {
      EXPECT_EQ(value_of(r), std::get<Json>(c.expected));
    }
    // Reported, not repaired: the item is still there afterwards.
    if (c.stored) {
      EXPECT_EQ(vault.items[kTarget], *c.stored);
    }
  }
}

TEST(Utf8, StrictValidation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"plain ascii", true},
      {"\xC3\xA4", true},           // ä
      {"\xE2\x82\xAC", true},       // €
      {"\xF0\x9F\x94\x91", true},   // 🔑
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong "/"
      {"\xF0\x80\x80\xAF", false},  // overlong "/"
      {"\xED\xA0\x80", false},      // lone surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // stray continuation byte
      {"\xC3", false},              // cut short
      {"\xE2\x28\xA1", false},      // bad continuation
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session::is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

TEST(RegisterCommands, WorkerCommandsOverTheTarget) {
  auto vault = std::make_shared<FakeVault>();
  kesto::bridge::CommandTable table;
  session::register_commands(table, vault, "app.kesto.desktop", "https://127.0.0.1:8443");

  const auto* write = table.find("write_session");
  const auto* read = table.find("read_session");
  ASSERT_TRUE(write && read);
  EXPECT_EQ(write->run_on, kesto::bridge::RunOn::Worker);
  EXPECT_EQ(read->run_on, kesto::bridge::RunOn::Worker);
  EXPECT_TRUE(read->params.empty());
  ASSERT_EQ(write->params.size(), 1u);
  EXPECT_EQ(write->params[0].name, "token");
  EXPECT_EQ(write->params[0].type, kesto::bridge::ArgType::StringOrNull);

  auto call = [](const kesto::bridge::Command* command, Json args) {
    std::optional<CommandResult> answer;
    int replies = 0;
    command->handler(args, [&](CommandResult r) {
      ++replies;
      answer = std::move(r);
    });
    EXPECT_EQ(replies, 1);
    return *answer;
  };
  EXPECT_EQ(value_of(call(write, {{"token", "secret-1"}})), Json(nullptr));
  EXPECT_EQ(vault->items.at(kTarget), "secret-1");
  EXPECT_EQ(value_of(call(read, Json::object())), Json("secret-1"));
  // A missing key is not a sign-out.
  EXPECT_EQ(message_of(call(write, Json::object())), "Ungültige App-Sitzung.");
  EXPECT_EQ(vault->items.at(kTarget), "secret-1");
  EXPECT_EQ(value_of(call(write, {{"token", nullptr}})), Json(nullptr));
  EXPECT_EQ(value_of(call(read, Json::object())), Json(nullptr));
}

// A vault for the read ahead: thread-safe, counting reads, and able to hold a read in the middle
// until the test lets it go.
class GatedVault : public CredentialVault {
 public:
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> stored;
  bool hold = false;
  int reads = 0;

  VaultRead read(const std::string&) override {
    std::unique_lock lock(mutex);
    ++reads;
    changed.notify_all();
    std::optional<std::string> seen = stored;  // what the vault held when the read began
    changed.wait(lock, [this] { return !hold; });
    if (!seen) return {VaultStatus::NotFound, {}};
    return {VaultStatus::Ok, *seen};
  }
  VaultStatus write(const std::string&, std::string_view secret) override {
    std::lock_guard lock(mutex);
    stored = std::string(secret);
    return VaultStatus::Ok;
  }
  VaultStatus remove(const std::string&) override {
    std::lock_guard lock(mutex);
    stored.reset();
    return VaultStatus::Ok;
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
  void wait_for_reads(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return reads >= n; });
  }
};

CommandResult call(const kesto::bridge::CommandTable& table, const char* name, Json args) {
  std::optional<CommandResult> answer;
  table.find(name)->handler(args, [&](CommandResult r) { answer = std::move(r); });
  return *answer;
}

TEST(ReadAhead, FirstReadTakesTheEarlyResultLaterReadsAskTheVault) {
  auto vault = std::make_shared<GatedVault>();
  vault->stored = "early";
  kesto::bridge::CommandTable table;
  auto read_ahead = session::register_commands(table, vault, "app", "https://api");
  read_ahead->start();
  EXPECT_EQ(value_of(call(table, "read_session", Json::object())), Json("early"));
  EXPECT_EQ(vault->reads, 1);
  vault->stored = "later";
  EXPECT_EQ(value_of(call(table, "read_session", Json::object())), Json("later"));
  EXPECT_EQ(vault->reads, 2);
  // Starting it again after use reads nothing more.
  read_ahead->start();
  EXPECT_EQ(vault->reads, 2);
}

TEST(ReadAhead, WriteInBetweenMakesItStale) {
  // Once with the early read still under way when the write arrives, once with it finished.
  for (bool still_reading : {true, false}) {
    SCOPED_TRACE(still_reading ? "read under way" : "read finished");
    auto vault = std::make_shared<GatedVault>();
    vault->stored = "old";
    vault->hold = still_reading;
    kesto::bridge::CommandTable table;
    auto read_ahead = session::register_commands(table, vault, "app", "https://api");
    read_ahead->start();
    vault->wait_for_reads(1);
    EXPECT_EQ(value_of(call(table, "write_session", {{"token", nullptr}})), Json(nullptr));
    vault->release();
    EXPECT_EQ(value_of(call(table, "read_session", Json::object())), Json(nullptr));
    EXPECT_EQ(vault->reads, 2);
  }
}

// A clock for the hold: records the hold asked for and the expiry, which the test runs when it
// wants the time to have passed. `held` tells that the result is in memory.
struct FakeHold {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::chrono::milliseconds> asked;
  std::function<void()> expire;

  session::ReadAhead::After after() {
    return [this](std::chrono::milliseconds hold, std::function<void()> fn) {
      std::lock_guard lock(mutex);
      asked = hold;
      expire = std::move(fn);
      changed.notify_all();
    };
  }
  void wait_until_held() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return static_cast<bool>(expire); });
  }
  void run_out() {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex);
      fn = expire;
    }
    fn();
  }
};

// The token read ahead stays in memory only until the page has loaded or the hold has run out,
// whichever comes first; a page that asked while the read was under way still gets it, so a
// keyring prompt is never shown twice.
TEST(ReadAhead, KeptOnlyUntilThePageHasLoadedOrTheHoldRunsOut) {
  enum class Event { None, PageLoaded, HoldRanOut };
  const struct {
    const char* name;
    Event event;
    bool kept;
  } cases[] = {
      {"nothing happened", Event::None, true},
      {"page loaded", Event::PageLoaded, false},
      {"hold ran out", Event::HoldRanOut, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto vault = std::make_shared<GatedVault>();
    vault->stored = "early";
    FakeHold hold;
    auto ahead = std::make_shared<session::ReadAhead>(vault, kTarget, std::chrono::milliseconds(1234),
                                                      hold.after());
    ahead->start();
    hold.wait_until_held();
    EXPECT_EQ(hold.asked, std::chrono::milliseconds(1234));
    if (c.event == Event::PageLoaded) ahead->drop();
    if (c.event == Event::HoldRanOut) hold.run_out();
    auto early = ahead->take();
    EXPECT_EQ(early.has_value(), c.kept);
    if (early) {
      EXPECT_EQ(early->secret, "early");
    }
  }
}

TEST(ReadAhead, PageLoadedDuringTheRead) {
  // Nobody asked: the result is not kept when it arrives.
  {
    auto vault = std::make_shared<GatedVault>();
    vault->stored = "early";
    vault->hold = true;
    FakeHold hold;
    auto ahead = std::make_shared<session::ReadAhead>(vault, kTarget, session::kReadAheadHold,
                                                      hold.after());
    ahead->start();
    vault->wait_for_reads(1);
    ahead->drop();
    vault->release();
    while (ahead->reading()) std::this_thread::yield();
    EXPECT_FALSE(ahead->take().has_value());
    EXPECT_FALSE(hold.expire) << "nothing was held";
  }
  // The page asked before: it gets the result of the read under way.
  {
    auto vault = std::make_shared<GatedVault>();
    vault->stored = "early";
    vault->hold = true;
    FakeHold hold;
    auto ahead = std::make_shared<session::ReadAhead>(vault, kTarget, session::kReadAheadHold,
                                                      hold.after());
    ahead->start();
    vault->wait_for_reads(1);
    std::optional<kesto::platform::VaultRead> taken;
    std::thread page([&] { taken = ahead->take(); });
    while (ahead->waiting() == 0) std::this_thread::yield();
    ahead->drop();
    vault->release();
    page.join();
    // The reading thread arms the hold after handing the result over; `hold` must outlive that.
    hold.wait_until_held();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->secret, "early");
    EXPECT_EQ(vault->reads, 1);
  }
}

TEST(ReadAhead, NeverStartedReadsTheVault) {
  auto vault = std::make_shared<GatedVault>();
  vault->stored = "token";
  kesto::bridge::CommandTable table;
  session::register_commands(table, vault, "app", "https://api");
  EXPECT_EQ(value_of(call(table, "read_session", Json::object())), Json("token"));
  EXPECT_EQ(vault->reads, 1);
}

}  // namespace
