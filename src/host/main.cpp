// The kesto executable.
#include <cstdio>

#include "config/app_config.h"
#include "host/startup.h"
#include "platform/linux/core_dumps.h"
#include "platform/linux/linux_platform.h"

int main(int argc, char** argv) {
  // The session token, revealed values and the clipboard text pass through this process and its
  // web view: a crash must not write them to disk.
  if (!kesto::config::core_dumps_allowed() && !kesto::platform::forbid_core_dumps())
    std::fprintf(stderr, "kesto: core dumps could not be turned off\n");
  return kesto::host::run(argc, argv, kesto::platform::linux_platform());
}
