// kesto-test-tray-host: a tray host (StatusNotifierWatcher) for the end-to-end tests of the real
// program. Says "ready" once it owns the watcher's name and "registered <service>" for each item
// that registers; runs until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>

#include "tray_host.h"

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // for the host's thread too, which inherits it
  kesto::testing::TrayHost host([](const std::string& service) {
    std::printf("registered %s\n", service.c_str());
    std::fflush(stdout);
  });
  while (!host.owned()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::printf("ready\n");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
