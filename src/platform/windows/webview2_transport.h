// The plain rules of the WebView2 transport, apart from COM so that they can be tested alone:
// which addresses belong to the private document origin, which document a request asks for, the
// headers a document is served with, and the messages the relay script and the host exchange.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "documents/document_server.h"

namespace kesto::platform::webview2 {

// UTF-8 ⇄ UTF-16 for the web view's wide strings; invalid input becomes U+FFFD.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// Whether `uri` is an address of exactly `origin` (scheme://host, nothing more): the origin
// itself, or it followed by "/", "?" or "#".
bool is_origin(std::string_view uri, std::string_view origin);

// The path part (still percent-encoded, without query or fragment) of a request for `origin`;
// nullopt for any other address.
std::optional<std::string_view> request_path(std::string_view uri, std::string_view origin);

// The response headers of a served document, one "Name: value" per line (CRLF between lines):
// its content type (with the character set for text), no sniffing, no caching, and the content
// policy for HTML.
std::string response_headers(const documents::Response& response);

// The relay's number for a request, by which the host's answer finds its way back; nullopt
// when the envelope carries none.
std::optional<std::int64_t> envelope_id(std::string_view envelope);

// The host's messages to the relay (JSON texts for PostWebMessageAsJson): the answer to the
// request `id` (a JSON text when ok, else the German message), and a host event.
std::string reply_message(std::int64_t id, bool ok, const std::string& value);
std::string event_message(std::string_view event, const nlohmann::json& payload);

}  // namespace kesto::platform::webview2
