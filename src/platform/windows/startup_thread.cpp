#include <windows.h>

#include "platform/startup_thread.h"

namespace kesto::platform {

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& task) {
  // The size is reserved, not committed: STACK_SIZE_PARAM_IS_A_RESERVATION.
  HANDLE thread = CreateThread(
      nullptr, stack_bytes,
      [](LPVOID arg) -> DWORD {
        (*static_cast<const std::function<void()>*>(arg))();
        return 0;
      },
      const_cast<std::function<void()>*>(&task), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

}  // namespace kesto::platform
