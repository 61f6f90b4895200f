// The program's start-up: logger, framework builder (plug-ins, shared states, schemes, command
// handler, setup step), the application context built on a thread of its own, then the
// framework's run: build, setup step, event loop.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "framework/application.hpp"
#include "framework/backend.hpp"

namespace quelt::async {
class Runtime;
}

namespace quelt::app {

// Exit code of every start-up failure.
inline constexpr int kStartupFailureExitCode = 101;

// For the threads the program cannot go on without: writes "failed to spawn thread: <why>" to
// standard error only and ends the program at once with kStartupFailureExitCode.
[[noreturn]] void end_without_thread(std::string_view why);

struct RunOptions {
  // The setup step; setup_app unless a test gives another.
  framework::SetupHook setup;
  // The runtime whose loop the application runs; the process-wide runtime when not given.
  async::Runtime *runtime = nullptr;
  // The folder that shell updates replace; the running executable's when empty.
  std::filesystem::path program_folder;
};

// Runs the program on `backend` and returns its exit code: the framework's when the event loop
// ends, kStartupFailureExitCode when start-up fails (with the message on standard error only).
int run(std::shared_ptr<framework::Backend> backend, RunOptions options = {});

}  // namespace quelt::app
