// The document server: path resolution, decoding, fallbacks, MIME types and the policy header,
// over a small table compressed here, and the generated table of the build.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "documents/document_server.h"
#include "documents/document_table.h"

namespace kesto::documents {
namespace {

std::string compress(const std::string& text) {
  // `size` is passed in as the capacity of the buffer and comes back as the number of bytes
  // written. The resize below cuts the buffer to that length, so that no padding follows the
  // stream.
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// A table shaped like the real one: sorted keys, Brotli bodies whose text names the key.
class Fixture {
 public:
  explicit Fixture(std::vector<std::string> keys) {
    // The table has to be in ascending key order, which the test of the generated table also
    // demands, so callers may list their keys in any order.
    std::sort(keys.begin(), keys.end());
    for (const auto& key : keys) {
      std::string body = key == "/broken.js" ? std::string("not brotli") : compress("doc " + key);
      bodies_.push_back(body);
      keys_.push_back(key);
      table_.push_back(
          {keys_.back(),
           {reinterpret_cast<const unsigned char*>(bodies_.back().data()), bodies_.back().size()},
           key == "/broken.js" ? 40 : ("doc " + key).size()});
    }
  }
  std::span<const Document> table() const { return table_; }

 private:
  // The table entries point into these strings. A deque does not move its elements on push_back;
  // in a vector, growth would move short strings and leave the entries pointing at freed memory.
  std::deque<std::string> keys_, bodies_;
  std::vector<Document> table_;
};

// Built on first use and kept until the program ends, so a server may hold its table for as long
// as it likes.
const Fixture& fixture() {
  static const Fixture f({"/index.html", "/settings.js", "/styles.css", "/media/key.svg",
                          "/media/key-value.svg", "/guide.html", "/docs/index.html", "/ä b.js",
                          "/\xEF\xBF\xBD.js", "/broken.js"});
  return f;
}

constexpr const char* kPolicy = "default-src 'self'";

TEST(DocumentServer, ResolvesServesAndLabelsEachRequest) {
  struct Case {
    const char* path;
    const char* key;
    const char* mime;
  };
  // The rows show the fallbacks: "/guide" is no key but "/guide.html" is, and "/docs" leads to its
  // index page. A path that matches nothing gets "/index.html", even if it ends in .svg. Decoding
  // comes before the lookup, so %2F acts as a slash.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},  // the bare origin
      {"/index.html", "/index.html", "text/html"},
      {"/styles.css", "/styles.css", "text/css"},
      {"/settings.js", "/settings.js", "text/javascript"},
      {"/settings.js/", "/settings.js", "text/javascript"},  // one trailing slash is dropped
      {"/media/key.svg", "/media/key.svg", "image/svg+xml"},
      {"/media/key%2Dvalue.svg", "/media/key-value.svg", "image/svg+xml"},
      {"/media%2Fkey.svg", "/media/key.svg", "image/svg+xml"},
      {"/%C3%A4%20b.js", "/ä b.js", "text/javascript"},
      {"/guide", "/guide.html", "text/html"},      // + ".html"
      {"/docs", "/docs/index.html", "text/html"},  // + "/index.html"
      {"/docs/", "/docs/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},  // names no document
      {"/media/nothing.svg", "/index.html", "text/html"},
      {"/settings.js//", "/index.html", "text/html"},      // only one slash is dropped
      {"/%zz.js", "/index.html", "text/html"},             // not an escape: kept as it is
      {"/%FF.js", "/\xEF\xBF\xBD.js", "text/javascript"},  // invalid UTF-8 becomes U+FFFD
      {"/%E2%82.js", "/\xEF\xBF\xBD.js", "text/javascript"},
      {"/%", "/index.html", "text/html"},
  };
  DocumentServer server(fixture().table(), kPolicy);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = server.serve(c.path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->resolved_key, c.key);
    EXPECT_EQ(response->mime_type, c.mime);
    // The body names its key, so this proves that the right document was decompressed,
    // independently of the reported key.
    EXPECT_EQ(response->body, std::string("doc ") + c.key);
    // The policy accompanies HTML documents only; other types must carry none at all.
    if (std::string_view(c.key).ends_with(".html")) {
      EXPECT_EQ(response->content_security_policy, kPolicy);
    } else {
      EXPECT_FALSE(response->content_security_policy);
    }
  }
}

TEST(DocumentServer, FailsOnlyTheRequestThatCannotBeServed) {
  DocumentServer server(fixture().table(), kPolicy);
  // The key exists, so damaged content makes the request fail instead of falling back to the index
  // page.
  EXPECT_FALSE(server.serve("/broken.js"));  // damaged bytes
  EXPECT_TRUE(server.serve("/settings.js"));

  // Without "/index.html" the last fallback has nothing to offer, so an unknown path fails while
  // existing documents are still served.
  Fixture without_index({"/app.js"});
  DocumentServer bare(without_index.table(), kPolicy);
  EXPECT_FALSE(bare.serve("/missing"));
  EXPECT_TRUE(bare.serve("/app.js"));
}

TEST(PercentDecode, ReplacesEachInvalidSequenceOnce) {
  EXPECT_EQ(percent_decode("%41%62c"), "Abc");
  // ED may not be followed by A0 in UTF-8, so each of the three bytes is invalid by itself and is
  // replaced separately. F0 9F 98 below is a valid beginning that breaks off, and gives one
  // replacement for all three bytes.
  EXPECT_EQ(percent_decode("%ED%A0%80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(percent_decode("%F0%9F%98%80"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(percent_decode("%F0%9F%98x"), "\xEF\xBF\xBDx");  // truncated: one replacement
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%2"), "%2");
}

TEST(GeneratedTable, IsSortedDecodesAndListsTheIcons) {
  auto table = document_table();
  ASSERT_FALSE(table.empty());
  // Strictly ascending, which also rules out duplicate keys.
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].key, table[i].key);
  for (const auto& doc : table) {
    SCOPED_TRACE(std::string(doc.key));
    // The address is compared, so the lookup must return the entry of the table itself and not a
    // copy.
    EXPECT_EQ(find_document(doc.key), &doc);
    auto body = decompress(doc);
    ASSERT_TRUE(body);
    // These placeholders must have been replaced during the build; one that remained would reach
    // the page as text.
    EXPECT_EQ(body->find("@KESTO_API_BASE@"), std::string::npos);
    EXPECT_EQ(body->find("@KESTO_SIGNIN_ORIGIN@"), std::string::npos);
    EXPECT_EQ(body->find("@KESTO_CALLBACK_SCHEME@"), std::string::npos);
  }
  ASSERT_TRUE(find_document("/index.html"));
  const Document* catalog = find_document("/icon-catalog.js");
  ASSERT_TRUE(catalog);
  auto text = decompress(*catalog);
  for (const auto& doc : table) {
    if (!doc.key.starts_with("/media/") || !doc.key.ends_with(".svg")) continue;
    // Dropping the 7 characters of "/media/" leaves the name as the catalogue lists it. The quotes
    // are part of the search, so a name cannot match as part of a longer one.
    EXPECT_NE(text->find("'" + std::string(doc.key.substr(7)) + "'"), std::string::npos) << doc.key;
  }
  EXPECT_FALSE(find_document("/index.htm"));
  EXPECT_FALSE(find_document(""));
}

}  // namespace
}  // namespace kesto::documents
