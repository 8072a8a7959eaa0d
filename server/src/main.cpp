// kesto-devserver: two HTTPS listeners on loopback — the API and the sign-in site — over one
// SQLite database. Prints one "ready" line when both accept connections; stops on SIGTERM.
#include "certificate.h"
#include "http_common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <thread>

using namespace kds;

namespace {

// The server's own folder, as an earlier start may have left it: readable by others.
void make_state_folder_private(const std::string &dir) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) != 0)
    chmod(dir.c_str(), 0700);
}

int bind_listener(httplib::Server &server, const std::string &host, int port) {
  if (port == 0) return server.bind_to_any_port(host);
  return server.bind_to_port(host, port) ? port : -1;
}

} // namespace

int main(int argc, char **argv) {
  std::optional<Options> parsed;
  try {
    parsed = parse_options(argc, argv);
  } catch (const std::exception &e) {
    std::cerr << "kesto-devserver: " << e.what() << std::endl;
    return 2;
  }
  if (!parsed) return 0;
  // Everything the server writes (the database and its journals, the key, the certificate, the
  // folders for them) holds test secrets: for its user alone.
  umask(077);
  make_state_folder_private(parsed->state_dir);

  // Signals are taken by one waiting thread; every other thread inherits the blocked mask.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    App app(*parsed);
    CertificatePaths cert = ensure_certificate(app.opt.cert_dir);
    load_icons(app);
    ensure_form_key(app);
    if (app.opt.demo) seed_demo(app, app.opt.demo_password);

    httplib::SSLServer api(cert.cert.c_str(), cert.key.c_str());
    httplib::SSLServer signin(cert.cert.c_str(), cert.key.c_str());
    if (!api.is_valid() || !signin.is_valid()) {
      std::cerr << "kesto-devserver: Zertifikat oder Schlüssel in " << app.opt.cert_dir << " nicht lesbar" << std::endl;
      return 1;
    }
    configure_listener(api, app, Listener::Api);
    configure_listener(signin, app, Listener::Signin);
    register_test_control(api, app);
    register_api_routes(api, app);
    register_signin_routes(signin, app);

    app.api_port = bind_listener(api, app.opt.bind_host, app.opt.api_port);
    app.signin_port = bind_listener(signin, app.opt.bind_host, app.opt.signin_port);
    if (app.api_port <= 0 || app.signin_port <= 0) {
      std::cerr << "kesto-devserver: Port belegt oder nicht verfügbar (API " << app.opt.api_port << ", Anmeldung "
                << app.opt.signin_port << ")" << std::endl;
      return 1;
    }

    std::thread api_thread([&] { api.listen_after_bind(); });
    std::thread signin_thread([&] { signin.listen_after_bind(); });
    std::thread signal_thread([&] {
      int sig = 0;
      sigwait(&stop_signals, &sig);
      api.stop();
      signin.stop();
    });

    std::cout << "kesto-devserver ready: api " << app.api_origin() << " sign-in " << app.signin_origin()
              << " cert " << cert.cert << std::endl;

    api_thread.join();
    signin_thread.join();
    // A listener that ended on its own (not by a signal) still lets the waiting thread go.
    if (signal_thread.joinable()) {
      pthread_kill(signal_thread.native_handle(), SIGTERM);
      signal_thread.join();
    }
  } catch (const std::exception &e) {
    std::cerr << "kesto-devserver: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
