#include <windows.h>

#include <memory>

#include "platform/startup_thread.h"
#include "platform/windows/win32_util.h"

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

std::optional<std::string> start_detached_thread(std::size_t stack_bytes,
                                                 std::function<void()> task) {
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  HANDLE thread = CreateThread(
      nullptr, stack_bytes,
      [](LPVOID arg) -> DWORD {
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(arg));
        (*run)();
        return 0;
      },
      owned.get(), stack_bytes ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  // The system's text, not the C++ library's English one for an errno it made up.
  if (!thread) return win32::error_text(GetLastError());
  owned.release();  // the thread's now
  CloseHandle(thread);
  return std::nullopt;
}

}  // namespace kesto::platform
