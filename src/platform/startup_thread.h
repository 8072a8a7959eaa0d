// Runs one task on a fresh thread with a given stack size and waits for it.
#pragma once

#include <cstddef>
#include <functional>

namespace kesto::platform {

// False when the thread cannot be created (the task has then not run).
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& task);

}  // namespace kesto::platform
