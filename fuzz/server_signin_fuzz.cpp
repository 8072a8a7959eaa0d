// The reference server's sign-in form. The input is the form's fields as the browser posts them
// (application/x-www-form-urlencoded); the same text, as the query, first asks for the form, whose
// form token then goes with the post, the way a browser fills it in. With the first byte odd,
// the rest is a whole request to the sign-in site instead. Whatever comes in: no internal error,
// and a redirect leads only to the client's registered callback with a code and the state.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "server_harness.h"

using namespace kds::fuzz;

namespace {

std::string form_token(const std::string &page) {
  const std::string marker = "name=\"form_token\" value=\"";
  size_t at = page.find(marker);
  if (at == std::string::npos) return {};
  at += marker.size();
  return page.substr(at, page.find('"', at) - at);
}

// `raw`: a connection that ends before a whole request line gets no answer at all.
void check(const Answer &answer, bool raw = false) {
  FUZZ_CHECK(answer.status != 500);
  if (!raw) FUZZ_CHECK(answer.status != 0);
  if (answer.status == 302) {
    const std::string headers = answer.headers + "\r\n";
    size_t at = headers.find("\r\nLocation: ");
    FUZZ_CHECK(at != std::string::npos);
    at += 12;
    const std::string location = headers.substr(at, headers.find("\r\n", at) - at);
    FUZZ_CHECK(location.rfind("kesto://auth/callback?code=", 0) == 0 || location == "/auth/login");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  next_run();
  const std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (data[0] & 1) {
    check(send(Listener::Signin, rest), true);
    return 0;
  }

  Answer form = send(Listener::Signin, "GET /auth/native/authorize?" + target_escape(rest) +
                                           " HTTP/1.1\r\nHost: localhost:8444\r\n\r\n");
  check(form);
  std::string body(rest);
  if (form.status == 200) body += "&form_token=" + form_token(form.body);
  Answer posted = send(Listener::Signin, "POST /auth/native/authorize HTTP/1.1\r\nHost: localhost:8444\r\n"
                                         "Content-Type: application/x-www-form-urlencoded\r\n"
                                         "Content-Length: " +
                                             std::to_string(body.size()) + "\r\n\r\n" + body);
  check(posted);
  return 0;
}
