#include "platform/linux/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace kesto::platform {

bool forbid_core_dumps() {
  // The hard limit too: a child could raise its soft limit up to the hard one again.
  const rlimit none{0, 0};
  const bool limited = setrlimit(RLIMIT_CORE, &none) == 0;
  const bool undumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  return limited && undumpable;
}

}  // namespace kesto::platform
