/*
 * Runs a task on a new pthread whose stack size the caller picks, either waiting for it to end or
 * letting it go. The waiting form borrows the caller's task, while the detached form moves it to
 * the heap, because it must outlive the call.
 */
#include <pthread.h>

#include <cstring>
#include <memory>

#include "platform/startup_thread.h"

namespace kesto::platform {

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& task) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  // A size the system refuses, such as one below its minimum, gives false without running the
  // task.
  bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  pthread_t thread;
  ok = ok && pthread_create(
                 &thread, &attr,
                 [](void* arg) -> void* {
                   (*static_cast<const std::function<void()>*>(arg))();
                   return nullptr;
                 },
                 const_cast<std::function<void()>*>(&task)) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  // The thread uses the caller's task by pointer, so this function must not return before the
  // thread has ended.
  pthread_join(thread, nullptr);
  return true;
}

std::optional<std::string> start_detached_thread(std::size_t stack_bytes,
                                                 std::function<void()> task) {
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error == 0) {
    error = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Zero keeps the default stack size.
    if (error == 0 && stack_bytes) error = pthread_attr_setstacksize(&attr, stack_bytes);
    auto owned = std::make_unique<std::function<void()>>(std::move(task));
    pthread_t thread;
    if (error == 0)
      error = pthread_create(
          &thread, &attr,
          [](void* arg) -> void* {
            std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(arg));
            (*run)();
            return nullptr;
          },
          owned.get());
    // On success the thread deletes the task, perhaps before this line runs; release only drops
    // the pointer. On failure owned still frees it.
    if (error == 0) owned.release();  // the thread's now
    pthread_attr_destroy(&attr);
  }
  if (error == 0) return std::nullopt;
  char buffer[256];
  return std::string(strerror_r(error, buffer, sizeof(buffer)));
}

}  // namespace kesto::platform
