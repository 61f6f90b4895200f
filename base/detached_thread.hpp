// Threads that nobody joins: the link openers, the hourly update loop, the web runtime's
// relaunch and watchdog, web-tile probes and the reaper of programs that outlive their wait.
#pragma once

#include <functional>
#include <string_view>

namespace quelt {

// What a caller does when the system refuses a new thread; `why` is the system's text.
using ThreadRefused = std::function<void(std::string_view why)>;

// Runs `fn` on a new thread named `name` (cut to the system's 15 bytes) that nobody joins.
// When no thread can be made, `fn` is dropped and `on_failure` runs on the calling thread:
// each caller decides whether it can go on without it. True when the thread started.
bool start_detached(std::string_view name, std::function<void()> fn,
                    const ThreadRefused &on_failure);

}  // namespace quelt
