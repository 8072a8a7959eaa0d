// The WebView2 transport's own rules: which addresses are the private origin, which document a
// request gets (through the real document table and server), the headers it is served with, and
// the messages the host exchanges with the relay script.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "documents/document_server.h"
#include "documents/document_table.h"
#include "platform/windows/webview2_transport.h"

namespace kesto::platform::webview2 {
namespace {

// Checks the pure text functions of the transport, with no web view running. An address goes
// through is_origin or request_path, the path through the document server, and the response
// through response_headers. The other direction is covered by envelope_id, which reads the number
// of a page's request, and by reply_message and event_message, which build the host's answers. The
// origin below is the one that every address is measured against.
constexpr std::string_view kOrigin = "kesto-app://localhost";

TEST(PrivateOrigin, ExactlyTheOriginAndNothingThatMerelyStartsLikeIt) {
  struct Case {
    const char* uri;
    bool ours;
  };
  // After the origin only the end of the text, "/", "?" or "#" may follow. A further host
  // character, a port or an "@" makes it a different authority, although the text begins the same.
  const Case cases[] = {
      {"kesto-app://localhost", true},
      {"kesto-app://localhost/", true},
      {"kesto-app://localhost/index.html", true},
      {"kesto-app://localhost?x=1", true},
      {"kesto-app://localhost#top", true},
      {"kesto-app://localhost.evil.example/index.html", false},
      {"kesto-app://localhost:8080/index.html", false},
      {"kesto-app://localhost@evil.example/", false},
      {"kesto-app://localhostx/", false},
      {"kesto-app://other/index.html", false},
      {"https://localhost/index.html", false},
      {"https://evil.example/kesto-app://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_origin(c.uri, kOrigin), c.ours) << c.uri;
  // An empty origin matches nothing, even though every address starts with the empty string.
  EXPECT_FALSE(is_origin("kesto-app://localhost/", ""));
}

TEST(DocumentRequests, AddressesMapToTheDocumentsOfTheTable) {
  const documents::DocumentServer server(documents::document_table(), "default-src 'self'");
  struct Case {
    const char* uri;
    const char* key;
    const char* type;
    bool policy;
  };
  // Only the path picks the document: query and fragment are dropped, "%2D" is decoded to "-", and
  // "/settings", which names no document of its own, gets the index page. The policy is expected
  // on the HTML page alone.
  const Case cases[] = {
      {"kesto-app://localhost", "/index.html", "text/html; charset=utf-8", true},
      {"kesto-app://localhost/", "/index.html", "text/html; charset=utf-8", true},
      {"kesto-app://localhost/index.html?session=1#top", "/index.html", "text/html; charset=utf-8",
       true},
      {"kesto-app://localhost/settings", "/index.html", "text/html; charset=utf-8", true},
      {"kesto-app://localhost/app.js", "/app.js", "text/javascript; charset=utf-8", false},
      {"kesto-app://localhost/styles.css", "/styles.css", "text/css; charset=utf-8", false},
      {"kesto-app://localhost/media/key%2Dvalue.svg", "/media/key-value.svg",
       "image/svg+xml; charset=utf-8", false},
  };
  for (const auto& c : cases) {
    auto path = request_path(c.uri, kOrigin);
    ASSERT_TRUE(path) << c.uri;
    auto response = server.serve(*path);
    ASSERT_TRUE(response) << c.uri;
    EXPECT_EQ(response->resolved_key, c.key) << c.uri;
    std::string headers = response_headers(*response);
    EXPECT_TRUE(headers.starts_with(std::string("Content-Type: ") + c.type + "\r\n")) << headers;
    // The search text includes the line break before the name, so the header must start a line of
    // its own after Content-Type.
    EXPECT_NE(headers.find("\r\nX-Content-Type-Options: nosniff"), std::string::npos);
    EXPECT_NE(headers.find("\r\nCache-Control: no-store"), std::string::npos);
    EXPECT_EQ(headers.find("\r\nContent-Security-Policy: default-src 'self'") != std::string::npos,
              c.policy)
        << c.uri;
    // Line breaks stand between the headers only, with none after the last.
    EXPECT_FALSE(headers.ends_with("\r\n"));
  }
  EXPECT_FALSE(request_path("kesto-app://localhost.evil.example/app.js", kOrigin));
  EXPECT_FALSE(request_path("https://localhost/app.js", kOrigin));
}

TEST(RelayMessages, RequestNumbersAnswersAndEvents) {
  EXPECT_EQ(envelope_id(R"({"id":7,"origin":"kesto-app://localhost","message":"{}"})"), 7);
  // The id must be a whole number inside an object. A string, a fraction, a missing id, other JSON
  // and cut-off or empty text all yield no id, and none of them may throw.
  for (const char* bad :
       {R"({"id":"7"})", R"({"id":1.5})", R"({"origin":"x"})", "[7]", "7", "", "{\"id\":"}) {
    EXPECT_FALSE(envelope_id(bad)) << bad;
  }

  // On success the result travels as JSON text inside the "json" string, not as a nested object;
  // on refusal the text goes under "message". Comparing parsed values keeps the order of the keys
  // out of the test.
  auto ok = nlohmann::json::parse(reply_message(7, true, R"({"closeToTray":true})"));
  EXPECT_EQ(ok,
            (nlohmann::json{
                {"kind", "reply"}, {"id", 7}, {"ok", true}, {"json", R"({"closeToTray":true})"}}));
  auto refused = nlohmann::json::parse(reply_message(8, false, "Zugriff verweigert: „Kesto“ – ä"));
  EXPECT_EQ(refused, (nlohmann::json{{"kind", "reply"},
                                     {"id", 8},
                                     {"ok", false},
                                     {"message", "Zugriff verweigert: „Kesto“ – ä"}}));
  // A message that is not UTF-8 still reaches the page as an answer.
  EXPECT_TRUE(nlohmann::json::accept(reply_message(9, false, std::string("Fehler \xff"))));

  // Unlike the result of a reply, an event's payload is nested as a real object.
  auto event = nlohmann::json::parse(event_message("kesto:hidden", {{"reason", "close"}}));
  EXPECT_EQ(event,
            (nlohmann::json{
                {"kind", "event"}, {"event", "kesto:hidden"}, {"payload", {{"reason", "close"}}}}));
}

TEST(WideText, RoundTripsUtf8) {
  // The key symbol lies outside the basic plane: four bytes in UTF-8 and a surrogate pair in
  // UTF-16, so converting unit by unit would break it.
  const std::string text = "Kesto – Passwörter „sicher“ 🔑";
  EXPECT_EQ(narrow(widen(text)), text);
  EXPECT_EQ(widen("äß"), L"äß");
  EXPECT_EQ(widen(""), L"");
  EXPECT_EQ(narrow(L""), "");
}

}  // namespace
}  // namespace kesto::platform::webview2
