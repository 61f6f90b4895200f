// Running a piece of start-up work on a thread with a stack of a given size.
#pragma once

#include <cstddef>
#include <functional>

#include "base/result.hpp"

namespace quelt::app {

// The stack of the thread that builds the application context: 8 MiB.
inline constexpr std::size_t kContextThreadStackBytes = 8388608;

// Runs `fn` on a new thread whose stack is `stack_bytes` and waits for it to finish. The error
// is the system's description when the thread cannot be created.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()> &fn);

// The stack size of the calling thread, as its thread attributes report it.
Result<std::size_t> current_thread_stack_size();

}  // namespace quelt::app
