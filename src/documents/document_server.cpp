/*
 * Maps a request path to an entry of the document table and builds the response from it. serve()
 * first calls resolve(), which decodes the path and tries several keys, ending with the start
 * page, so an unknown path still gets a document. It then inflates the entry, and both the MIME
 * type and the policy follow from the key found, not from the path requested.
 */
#include "documents/document_server.h"

#include <brotli/decode.h>

#include <array>

namespace kesto::documents {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces every invalid UTF-8 sequence by U+FFFD, one replacement per maximal invalid part, the
// way browsers decode.
std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // The lead byte fixes how many continuation bytes must follow, and need stays 0 for a byte
    // that cannot start a sequence. lo and hi narrow the first continuation byte to refuse
    // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF)
      need = 1;
    else if (b == 0xE0)
      need = 2, lo = 0xA0;
    else if (b >= 0xE1 && b <= 0xEC)
      need = 2;
    else if (b == 0xED)
      need = 2, hi = 0x9F;
    else if (b >= 0xEE && b <= 0xEF)
      need = 2;
    else if (b == 0xF0)
      need = 3, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3)
      need = 3;
    else if (b == 0xF4)
      need = 3, hi = 0x8F;
    if (need == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    int got = 0;
    while (got < need && j < in.size()) {
      auto c = static_cast<unsigned char>(in[j]);
      if (c < lo || c > hi) break;
      // The narrowed range applies to the first continuation byte only.
      lo = 0x80, hi = 0xBF;
      ++j, ++got;
    }
    if (got == need)
      out.append(in.substr(i, j - i));
    else
      out += kReplacement;
    // j stands on the first byte not accepted, which is then examined as a new start: E2 82 41
    // gives one U+FFFD, then "A".
    i = j;
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    // Both digits must lie within the path: "a%41" becomes "aA", while "a%4" stays unchanged.
    if (path[i] == '%' && i + 2 < path.size()) {
      int h = hex_value(path[i + 1]), l = hex_value(path[i + 2]);
      if (h >= 0 && l >= 0) {
        bytes += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    bytes += path[i];
  }
  // UTF-8 is checked on the complete bytes, because one character can span several escapes, as in
  // %C3%A4.
  return utf8_lossy(bytes);
}

std::string_view mime_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kTypes{{
      {".html", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".svg", "image/svg+xml"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (key.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> decompress(const Document& document) {
  std::string out(document.size, '\0');
  size_t size = out.size();
  // size goes in as the buffer's capacity and comes back as the bytes written. Output that does
  // not fit fails in the decoder; shorter output is caught by the comparison below.
  auto result = BrotliDecoderDecompress(document.compressed.size(), document.compressed.data(),
                                        &size, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != document.size) return std::nullopt;
  return out;
}

std::optional<std::string_view> DocumentServer::resolve(std::string_view path) const {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string candidate = decoded.empty()            ? "index.html"
                          : decoded.starts_with('/') ? decoded.substr(1)
                                                     : decoded;
  // For "/about/" this tries /about, /about.html, /about/index.html and /index.html. The result is
  // taken from the table entry, since these strings end with the loop.
  for (const std::string& key : {"/" + candidate, "/" + candidate + ".html",
                                 "/" + candidate + "/index.html", std::string("/index.html")}) {
    if (const Document* doc = find_document(table_, key)) return doc->key;
  }
  return std::nullopt;
}

std::optional<Response> DocumentServer::serve(std::string_view path) const {
  auto key = resolve(path);
  if (!key) return std::nullopt;
  const Document* doc = find_document(table_, *key);
  auto body = decompress(*doc);
  if (!body) return std::nullopt;
  Response response{std::string(*key), std::string(mime_type_for(*key)), std::move(*body), {}};
  if (key->ends_with(".html")) response.content_security_policy = policy_;
  return response;
}

}  // namespace kesto::documents
