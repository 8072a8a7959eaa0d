// Threads with a stack of a given size: one task run and waited for, or a thread of its own that
// nobody waits for.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace kesto::platform {

// False when the thread cannot be created (the task has then not run).
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& task);

// Starts `task` on a new thread that is never joined, with `stack_bytes` of stack (0: the
// system's default). When the thread cannot be started: the system's own text for why (the
// task has then not run).
std::optional<std::string> start_detached_thread(std::size_t stack_bytes,
                                                 std::function<void()> task);
using ThreadStarter = std::function<std::optional<std::string>(std::function<void()> task)>;

}  // namespace kesto::platform
