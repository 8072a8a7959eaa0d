// Answers the web view's requests for the private document origin from the document table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "documents/document_table.h"

namespace kesto::documents {

struct Response {
  std::string resolved_key;  // the document served, e.g. "/index.html" for a fallback
  std::string mime_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // HTML documents only
};

// Percent-decodes a path; escapes that decode to invalid UTF-8 become U+FFFD, and a "%" that does
// not start a valid escape stays as it is.
std::string percent_decode(std::string_view path);

// The MIME type of a key by its extension.
std::string_view mime_type_for(std::string_view key);

// Inflates one document. nullopt when its bytes are damaged.
std::optional<std::string> decompress(const Document& document);

class DocumentServer {
 public:
  DocumentServer(std::span<const Document> table, std::string content_security_policy)
      : table_(table), policy_(std::move(content_security_policy)) {}

  // The key a request path resolves to (before decompression), or nullopt.
  std::optional<std::string_view> resolve(std::string_view path) const;

  // Serves the path part of a request URL. nullopt fails just this request.
  std::optional<Response> serve(std::string_view path) const;

 private:
  std::span<const Document> table_;
  std::string policy_;
};

}  // namespace kesto::documents
