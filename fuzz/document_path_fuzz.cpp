// The path part of a request for the private document origin, as the web view hands it over
// (still percent-encoded): whatever it is, the answer is a document of the table or nothing, and
// the decoded path is valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "documents/document_server.h"
#include "documents/document_table.h"
#include "fuzz_check.h"

using namespace kesto::documents;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  static const DocumentServer server(document_table(), "default-src 'self'");

  const std::string decoded = percent_decode(path);
  FUZZ_CHECK(kesto::fuzz::is_utf8(decoded));
  FUZZ_CHECK(decoded.size() <= 3 * path.size());

  auto key = server.resolve(path);
  if (!key) return 0;
  FUZZ_CHECK(find_document(*key) != nullptr);
  // Serving inflates the document; do it for the documents whose key the input names, so the
  // fuzzer does not spend its time inflating the fallback page.
  if (*key != "/index.html" || path.find("index") != std::string_view::npos) {
    auto response = server.serve(path);
    FUZZ_CHECK(response && response->resolved_key == *key);
    FUZZ_CHECK(response->content_security_policy.has_value() == key->ends_with(".html"));
  }
  return 0;
}
