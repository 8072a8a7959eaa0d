// The bridge in the real host: a probe page (tests/integration/probe/) calls through kestoHost and
// reports what it saw; the probe host records open-URL requests instead of starting a browser.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "config/app_config.h"
#include "support/host_process.h"

namespace kesto::testing {
namespace {

nlohmann::json finding(const std::optional<std::string>& line, const std::string& key) {
  if (!line) return nullptr;
  return nlohmann::json::parse(line->substr(std::string("PROBE ").size() + key.size() + 1));
}

TEST(BridgeProbe, RoundTripRefusalsAndContentPolicy) {
  Child host({KESTO_PROBE_HOST});
  ASSERT_TRUE(host.started());
  auto ready = finding(host.wait_line("PROBE ready "), "ready");
  ASSERT_TRUE(ready.is_object()) << "the probe page did not report";

  EXPECT_EQ(ready["frozen"], true);
  EXPECT_EQ(ready["replaced"], true);  // the page cannot swap the global
  EXPECT_EQ(ready["echo"], (nlohmann::json{{"text", "Grüße"}, {"n", 1}}));
  EXPECT_EQ(ready["german"], "Das hat nicht geklappt: „Prüfung“.");  // passed through unchanged
  EXPECT_EQ(ready["badArgument"], "Ungültiges Argument „value“ für „probe_echo“.");
  EXPECT_EQ(ready["unknown"], "Unbekannter Befehl „no_such_command“.");
  EXPECT_EQ(ready["showWindow"], "Diese Aktion ist nicht erlaubt.");
  EXPECT_EQ(ready["openForeign"], "Diese Aktion ist nicht erlaubt.");
  EXPECT_EQ(ready["openSignin"], "resolved");
  EXPECT_EQ(ready["currentLink"], nullptr);
  // Nested tens of thousands of levels deep: refused with an answer, and the host lives on.
  EXPECT_EQ(ready["deepInvoke"], "Ungültige Anfrage an die App: zu tief verschachtelt.");
  EXPECT_EQ(ready["deepEmit"], "Ungültige Anfrage an die App: zu tief verschachtelt.");
  EXPECT_EQ(ready["nestedEcho"], true);  // 32 levels in all: message, args, value and 29 arrays
  EXPECT_EQ(ready["inlineRan"], false);  // the content policy blocked the inline script
  EXPECT_EQ(ready["locationAfterClicks"], "kesto-app://localhost/index.html");

  // Links with target "_blank": the sign-in site goes to the browser, any other site nowhere.
  std::vector<std::string> opened;
  for (const auto& line : host.lines()) {
    if (line.rfind("OPENED ", 0) == 0) opened.push_back(line.substr(7));
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"https://localhost:8444/probe-direct",
                                              "https://localhost:8444/probe-signin"}));
}

TEST(BridgeProbe, CallbackLinkOfASecondStartReachesThePage) {
  Child host({KESTO_PROBE_HOST});
  ASSERT_TRUE(host.wait_line("PROBE ready "));

  // With one more argument it is no callback: nothing is delivered.
  Child extra({KESTO_PROBE_HOST, "kesto://auth/callback?code=x&state=y", "--more"});
  EXPECT_EQ(extra.wait_exit(), 0);
  Child other_scheme({KESTO_PROBE_HOST, "https://localhost:8444/auth/callback?code=x"});
  EXPECT_EQ(other_scheme.wait_exit(), 0);

  // Not UTF-8: dropped, and the running host lives on to take the next one.
  Child garbled({KESTO_PROBE_HOST, "kesto://auth/callback?code=a&state=\xff\xfe"});
  EXPECT_EQ(garbled.wait_exit(), 0);

  Child link({KESTO_PROBE_HOST, "kesto://auth/callback?code=abc&state=def"});
  EXPECT_EQ(link.wait_exit(), 0);
  auto delivered = finding(host.wait_line("PROBE deeplink "), "deeplink");
  EXPECT_EQ(delivered, nlohmann::json::array({"kesto://auth/callback?code=abc&state=def"}));
  int deliveries = 0;
  for (const auto& line : host.lines()) deliveries += line.rfind("PROBE deeplink ", 0) == 0;
  EXPECT_EQ(deliveries, 1);
}

// The host reads the stored token ahead of the page; this page never asks for it at start. Once
// the page has loaded, the early read must not be kept: a read afterwards asks the keyring (of
// the private desktop session) again and sees what it holds now.
TEST(BridgeProbe, TokenReadAheadIsNotKeptOnceThePageHasLoaded) {
  const std::string target = std::string(config::identity().app_id) + "/session/" +
                             std::string(config::endpoints().api_base);
  auto secret_tool = [&](const std::string& args, const std::string& input = {}) {
    std::string command = "secret-tool " + args + " target '" + target + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "w"), pclose);
    if (!input.empty()) fwrite(input.data(), 1, input.size(), pipe.get());
    return pclose(pipe.release());
  };
  ASSERT_EQ(secret_tool("store --label=Kesto", "vorher-gelesen"), 0);
  struct Clear {
    std::function<void()> run;
    ~Clear() { run(); }
  } clear{[&] { secret_tool("clear"); }};

  Child host({KESTO_PROBE_HOST});
  ASSERT_TRUE(host.wait_line("PROBE ready ")) << "the probe page did not report";
  ASSERT_EQ(secret_tool("store --label=Kesto", "jetzt-gespeichert"), 0);

  Child link({KESTO_PROBE_HOST, "kesto://auth/callback?code=probe-read-session&state=x"});
  EXPECT_EQ(link.wait_exit(), 0);
  EXPECT_EQ(finding(host.wait_line("PROBE session "), "session"), "jetzt-gespeichert");
}

}  // namespace
}  // namespace kesto::testing
