/*
 * Turns the web view's UTF-16 strings into the host's UTF-8 and back, and applies the transport's
 * text rules. Incoming text is narrowed first, then checked against the origin or searched for its
 * id; replies and events are built as UTF-8 JSON and widened last by the caller. No state is kept
 * between calls.
 */
#include "platform/windows/webview2_transport.h"

#include <windows.h>

namespace kesto::platform::webview2 {

std::wstring widen(std::string_view text) {
  // The conversion call fails on a length of zero, so empty text returns before it.
  if (text.empty()) return {};
  // The first call only measures. The explicit length means the text needs no terminator and none
  // is counted.
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

bool is_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !uri.starts_with(origin)) return false;
  return uri.size() == origin.size() ||
         std::string_view("/?#").find(uri[origin.size()]) != std::string_view::npos;
}

std::optional<std::string_view> request_path(std::string_view uri, std::string_view origin) {
  if (!is_origin(uri, origin)) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  return rest.substr(0, rest.find_first_of("?#"));
}

std::string response_headers(const documents::Response& response) {
  std::string type = response.mime_type;
  if (type.starts_with("text/") || type == "image/svg+xml") type += "; charset=utf-8";
  std::string out = "Content-Type: " + type +
                    "\r\nX-Content-Type-Options: nosniff"
                    "\r\nCache-Control: no-store";
  if (response.content_security_policy)
    out += "\r\nContent-Security-Policy: " + *response.content_security_policy;
  return out;
}

std::optional<std::int64_t> envelope_id(std::string_view envelope) {
  // With exceptions off, broken JSON yields a discarded value, which the object test below turns
  // away.
  auto parsed = nlohmann::json::parse(envelope, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  auto id = parsed.find("id");
  // An id of "7" or 7.0 is refused; only a JSON integer counts.
  if (id == parsed.end() || !id->is_number_integer()) return std::nullopt;
  return id->get<std::int64_t>();
}

std::string reply_message(std::int64_t id, bool ok, const std::string& value) {
  nlohmann::json reply{{"kind", "reply"}, {"id", id}, {"ok", ok}};
  // Even when ok, `value` goes in as a string: [1] is sent as "[1]", to be parsed again.
  reply[ok ? "json" : "message"] = value;
  // Replace rather than throw on text that is not UTF-8: the page gets an answer either way.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string event_message(std::string_view event, const nlohmann::json& payload) {
  // Unlike a reply's value, the payload is nested as JSON itself.
  nlohmann::json message{{"kind", "event"}, {"event", event}, {"payload", payload}};
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kesto::platform::webview2
