// The content policy the HTML documents carry and the permission check of the bridge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/injected_scripts.h"
#include "config/app_config.h"
#include "config/content_policy.h"
#include "config/permissions.h"

namespace kesto {
namespace {

const config::Endpoints kEndpoints{"https://127.0.0.1:8443", "https://localhost:8444"};

TEST(ContentPolicy, HasEveryDirectiveWithTheInjectedScriptHashes) {
  std::vector<std::string_view> hashes{"'sha256-AAAA'", "'sha256-BBBB'"};
  EXPECT_EQ(config::content_policy_text(kEndpoints, hashes),
            "default-src 'self'; "
            "script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; "
            "style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: https://127.0.0.1:8443/icons/media/; "
            "connect-src 'self' https://127.0.0.1:8443; "
            "object-src 'none'; base-uri 'self'; frame-src 'none'; form-action 'none'");
}

TEST(ContentPolicy, HashesMatchTheInjectedScripts) {
  auto scripts = bridge::injected_scripts();
  ASSERT_FALSE(scripts.empty());
  for (const auto& script : scripts) {
    EXPECT_TRUE(script.hash_source.starts_with("'sha256-")) << script.name;
    EXPECT_EQ(script.hash_source.size(), 8 + 44 + 1) << script.name;  // 32 bytes in Base64
  }
  EXPECT_EQ(scripts.front().name, "bridge.js");  // the global exists before anything uses it
}

TEST(OpenUrlPermission, OnlyTheSignInSite) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://localhost:8444/", true},
      {"https://localhost:8444/authorize?client=kesto&state=x", true},
      {"https://LOCALHOST:8444/x", true},
      {"https://localhost:08444/x", true},
      {"https://localhost:8444", false},  // outside "https://localhost:8444/*"
      {"http://localhost:8444/", false},
      {"https://localhost:8445/", false},
      {"https://localhost/", false},
      {"https://127.0.0.1:8443/", false},  // the API is not the sign-in site
      {"https://localhost:8444@evil.example/", false},
      {"https://user@localhost:8444/", false},
      {"https://localhost:8444.evil.example/", false},
      {"https://evil.example/https://localhost:8444/", false},
      {"https://localhost:8444\\@evil.example/", false},
      {" https://localhost:8444/", false},
      {"javascript:alert(1)//https://localhost:8444/", false},
      {"mailto:someone@localhost", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config::open_url_allowed(c.url, kEndpoints), c.allowed) << c.url;
  }
}

bridge::Request request(bridge::Op op, std::string text = {}) {
  bridge::Request r;
  r.op = op;
  r.text = text;
  r.event = text;
  return r;
}

TEST(BridgeCheck, MainFrameOfThePrivateOriginOnly) {
  const bridge::Sender good{"kesto-app://localhost", true, "kesto-app://localhost/index.html"};
  const auto invoke = request(bridge::Op::Invoke);
  EXPECT_FALSE(bridge::refuse(good, invoke, kEndpoints));

  struct Case {
    const char* name;
    bridge::Sender sender;
  };
  const Case foreign[] = {
      {"child frame", {"kesto-app://localhost", false, "kesto-app://localhost/"}},
      {"other origin", {"https://evil.example", true, "kesto-app://localhost/"}},
      {"null origin", {"null", true, "kesto-app://localhost/"}},
      {"view elsewhere", {"kesto-app://localhost", true, "https://evil.example/"}},
      {"other host", {"kesto-app://other", true, "kesto-app://other/"}},
      {"user info", {"kesto-app://localhost", true, "kesto-app://user@localhost/index.html"}},
      {"port", {"kesto-app://localhost", true, "kesto-app://localhost:1/index.html"}},
      {"longer host", {"kesto-app://localhost", true, "kesto-app://localhost.evil/"}},
  };
  for (const auto& c : foreign) {
    EXPECT_EQ(bridge::refuse(c.sender, invoke, kEndpoints), "Diese Aktion ist nicht erlaubt.")
        << c.name;
  }
}

TEST(PrivateOrigin, OnlyTheOriginItselfAndAddressesUnderIt) {
  constexpr std::string_view origin = "kesto-app://localhost";
  for (const char* uri : {"kesto-app://localhost", "kesto-app://localhost/",
                          "kesto-app://localhost/index.html", "kesto-app://localhost/a?b#c"}) {
    EXPECT_TRUE(config::is_within_origin(uri, origin)) << uri;
  }
  for (const char* uri :
       {"kesto-app://user@localhost/", "kesto-app://user:pw@localhost/index.html",
        "kesto-app://localhost:80/", "kesto-app://localhost.evil/", "kesto-app://localhostx",
        "kesto-app://LOCALHOST/", "kesto-app:localhost/", "https://localhost/", ""}) {
    EXPECT_FALSE(config::is_within_origin(uri, origin)) << uri;
  }
}

TEST(DevelopmentCertificate, TrustedForLoopbackHostsOnly) {
  struct Case {
    config::Endpoints endpoints;
    std::vector<std::string> hosts;
  };
  const Case cases[] = {
      {{"https://127.0.0.1:8443", "https://localhost:8444"}, {"127.0.0.1", "localhost"}},
      {{"https://[::1]:8443", "https://localhost:8444"}, {"::1", "localhost"}},
      {{"https://localhost:8443", "https://LOCALHOST:8444"}, {"localhost"}},
      {{"https://127.1.2.3", "https://kesto.example"}, {"127.1.2.3"}},
      {{"https://kesto.example", "https://login.kesto.example"}, {}},
      {{"https://127.0.0.1.example", "https://localhost.example"}, {}},
      {{"https://127.0.0.1@kesto.example", "https://localhost@kesto.example"}, {}},
      {{"https://127.0.0", "https://1270.0.0.1"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config::local_certificate_hosts(c.endpoints), c.hosts) << c.endpoints.api_base;
  }
}

TEST(BridgeCheck, PermissionSetPerOperation) {
  const bridge::Sender good{"kesto-app://localhost", true, "kesto-app://localhost/"};
  struct Case {
    bridge::Request request;
    bool allowed;
  };
  const Case cases[] = {
      {request(bridge::Op::WriteText, "secret"), true},
      {request(bridge::Op::DeepLinkCurrent), true},
      {request(bridge::Op::Listen, "kesto:hidden"), true},
      {request(bridge::Op::Emit, "kesto:refresh"), true},
      {request(bridge::Op::Listen, "bad name!"), false},
      {request(bridge::Op::OpenUrl, "https://localhost:8444/login"), true},
      {request(bridge::Op::OpenUrl, "https://example.org/"), false},
      {request(bridge::Op::Other), false},  // window visibility, autostart, files …
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!bridge::refuse(good, c.request, kEndpoints), c.allowed)
        << static_cast<int>(c.request.op) << " " << c.request.text;
  }
}

}  // namespace
}  // namespace kesto
