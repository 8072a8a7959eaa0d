// The kesto executable.
#include "host/startup.h"
#include "platform/linux/linux_platform.h"

int main(int argc, char** argv) {
  return kesto::host::run(argc, argv, kesto::platform::linux_platform());
}
