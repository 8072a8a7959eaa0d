/*
 * Feeds a request held in memory to one of two HTTP listeners and splits what comes back into
 * status, headers and body. Both listeners work on one App inside a single lazily built Server, so
 * what one request stores is there for the next. next_run may drop that Server, and the following
 * call builds another with a new session. A target therefore calls next_run first and takes the
 * credentials afterwards, as a reference from demo_session dangles once the Server is gone.
 */
#include "server_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "http_common.h"

namespace kds::fuzz {
namespace {

// A connection whose request is the given bytes and whose answer is kept.
class MemoryStream : public httplib::Stream {
 public:
  explicit MemoryStream(std::string_view in) : in_(in) {}
  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  // Hands out at most what is left; once the request is used up it returns 0, which the library
  // takes as the end of the connection. The bytes are only viewed, so they must outlive the
  // stream.
  ssize_t read(char *ptr, size_t size) override {
    size_t n = std::min(size, in_.size() - pos_);
    std::memcpy(ptr, in_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char *ptr, size_t size) override {
    out.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string &ip, int &port) const override {
    ip = "127.0.0.1";
    port = 50000;
  }
  void get_local_ip_and_port(std::string &ip, int &port) const override {
    ip = "127.0.0.1";
    port = 8443;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

  std::string out;

 private:
  std::string_view in_;
  size_t pos_ = 0;
};

class MemoryServer : public httplib::Server {
 public:
  std::string process(std::string_view request) {
    MemoryStream stream(request);
    bool closed = false;
    // The true asks for the connection to be closed after this answer, so one call serves one
    // request.
    process_request(stream, true, closed, [](httplib::Request &) {});
    return std::move(stream.out);
  }
};

Options fuzz_options() {
  Options o;
  o.data = ":memory:";
  o.pbkdf2_iterations = 1;
  o.test_control_token = "";
  return o;
}

struct Server {
  // Declared before the listeners, so it is destroyed after them; their routes are registered with
  // a reference to it.
  App app{fuzz_options()};
  MemoryServer api, signin;
  Credentials demo;

  Server() {
    app.form_key = "fuzz-form-key";
    app.api_port = 8443;
    app.signin_port = 8444;
    seed_demo(app, "demo-password");
    configure_listener(api, app, kds::Listener::Api);
    configure_listener(signin, app, kds::Listener::Signin);
    register_api_routes(api, app);
    register_signin_routes(signin, app);
    // The result of find_user is dereferenced unchecked, so seed_demo has to run before this.
    NewSession s = create_session(app, *find_user(app, "demo"));
    demo = {s.token, s.csrf};
  }
};

std::unique_ptr<Server> server;
int runs = 0;

Server &current() {
  if (!server) server = std::make_unique<Server>();
  return *server;
}

} // namespace

Answer send(Listener listener, std::string_view request) {
  Server &s = current();
  std::string raw = (listener == Listener::Api ? s.api : s.signin).process(request);
  Answer answer;
  // The prefix takes 9 characters and the code the next 3: "HTTP/1.1 404 Not Found" gives 404.
  // Anything shorter or different keeps status 0.
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || raw.size() < 12) return answer;
  answer.status = std::atoi(raw.substr(9, 3).c_str());
  size_t end = raw.find("\r\n\r\n");
  // Without a blank line, end is npos: the whole answer counts as headers and the body stays
  // empty.
  answer.headers = raw.substr(0, end);
  if (end != std::string::npos) answer.body = raw.substr(end + 4);
  // KESTO_FUZZ_TRACE=1 shows what each request got, for reading a target's inputs by hand.
  static const bool trace = std::getenv("KESTO_FUZZ_TRACE") != nullptr;
  if (trace)
    std::fprintf(stderr, "%s -> %d %.200s\n", std::string(request.substr(0, request.find('\r'))).c_str(),
                 answer.status, answer.body.c_str());
  return answer;
}

const Credentials &demo_session() { return current().demo; }

void next_run() {
  if (++runs % 4096 == 0) server.reset();
}

// A '%' passes unchanged, so escapes already in the input reach the server as they are. A space
// becomes "%20" and the byte 0xC3 becomes "%C3".
std::string target_escape(std::string_view text) {
  static const char *digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f || c == '#') {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

} // namespace kds::fuzz
