// The JSON bodies of the reference server's API, sent by the demo account's session with its
// CSRF token. The first byte picks the route (and whether it names a group); the rest is the
// body. Whatever the body: no internal error, and every answer with a body is JSON.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "server_harness.h"

#include <nlohmann/json.hpp>

using namespace kds::fuzz;

namespace {

struct Route {
  const char *method;
  const char *path;
};

constexpr Route kRoutes[] = {
    {"POST", "/kesto/entries"},
    {"PUT", "/kesto/entries/mail"},
    {"PUT", "/kesto/entries/kreditkarte"},
    {"PUT", "/kesto/entries/mail/favorite"},
    {"POST", "/kesto/folders"},
    {"PUT", "/kesto/folders/privat"},
    {"PUT", "/kesto/groups/familie/appearance"},
    {"POST", "/kesto/unlock"},
    {"PUT", "/kesto/settings"},
    {"POST", "/kesto/sync"},
    {"POST", "/auth/native/exchange"},
    {"PUT", "/kesto/folders/haushalt"},
};
constexpr size_t kRouteCount = sizeof(kRoutes) / sizeof(kRoutes[0]);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  next_run();
  const Route &route = kRoutes[(data[0] & 0x7f) % kRouteCount];
  const bool in_group = data[0] & 0x80;
  const std::string_view body(reinterpret_cast<const char *>(data) + 1, size - 1);
  const Credentials &demo = demo_session();

  std::string request = std::string(route.method) + " " + route.path + (in_group ? "?groupId=familie" : "") +
                        " HTTP/1.1\r\nHost: 127.0.0.1:8443\r\nOrigin: kesto-app://localhost\r\n"
                        "Authorization: Bearer " + demo.token + "\r\ncsrf-token: " + demo.csrf +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n";
  request += body;
  Answer answer = send(Listener::Api, request);
  FUZZ_CHECK(answer.status != 0 && answer.status != 500);
  if (!answer.body.empty()) FUZZ_CHECK(!nlohmann::json::parse(answer.body, nullptr, false).is_discarded());
  return 0;
}
