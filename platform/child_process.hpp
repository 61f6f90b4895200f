// Runs a helper program (link opener, dialog, notification sender) without a shell: started with
// posix_spawn in a session of its own, standard input and error on /dev/null, standard output
// on /dev/null or read into a bounded buffer, waited for up to a time limit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/environment.hpp"

namespace quelt::platform {

struct ProgramRun {
  // argv[0] is a path, or a name searched on PATH; the rest are the arguments as they are.
  std::vector<std::string> argv;
  std::chrono::milliseconds time_limit{30000};
  // Bytes of standard output kept (more is read and dropped); 0 sends it to /dev/null.
  std::size_t output_limit = 0;
  // At the time limit: true ends the program (SIGTERM, then SIGKILL) and waits for it; false
  // leaves it running and reaps it in the background whenever it ends.
  bool end_at_time_limit = true;
  // When given and set (from another thread), the wait ends as at the time limit.
  const std::atomic<bool> *stop = nullptr;
};

struct ProgramExit {
  // The exit status when the program exited; nothing when a signal ended it or it was still
  // running at the time limit.
  std::optional<int> exit_status;
  bool timed_out = false;
  std::string output;  // what it wrote to standard output, up to output_limit bytes
};

// The text as one argument: a NUL byte cannot be passed, so it is shown as U+FFFD rather than
// cutting the text there.
std::string argument_text(std::string_view text);

// Runs the program and waits for it as described. Fails with the system's error text when it
// cannot be started (also for an argument that holds a NUL byte, which cannot be passed).
Result<ProgramExit> run_program(const ProgramRun &run);

// Starts a program with no arguments and leaves it running on its own: a session of its own,
// standard streams on /dev/null, this process's environment and working folder; it is never
// waited for. Fails with "<system error> (os error N)".
Status start_detached(const std::filesystem::path &program);

// The first executable file called `name` in the folders of PATH (taken from `env`); `name`
// itself when it holds a '/' and is executable. Nothing when there is none.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  const Env &env = process_env());

}  // namespace quelt::platform
