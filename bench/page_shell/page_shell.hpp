// The running shell inside a benchmark: the program's run and setup step on headless Chromium,
// with temporary data folders, and a driver that runs scripts in window `main` as its page
// would, through the page's IPC global and WextalNativeShell.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.hpp"
#include "framework/chromium/chromium_backend.hpp"

namespace quelt::bench {

// Runs the shell with its data folders in a new folder under `parent` (the system's temporary
// folder when empty); `drive` runs on a thread of its own once window `main` has its page, and
// the shell ends when it returns. Gives the shell's exit code (and 1 when the page never came).
int run_shell_page(const std::function<void(framework::chromium::ChromiumBackend &)> &drive,
                   const std::filesystem::path &parent = {});

// Runs `body`, the body of an async function, in window `main` and gives its value (JSON), or
// the page's exception as an error.
Result<nlohmann::json> run_in_page(framework::chromium::ChromiumBackend &backend,
                                   const std::string &body,
                                   std::chrono::milliseconds limit = std::chrono::minutes(5));

}  // namespace quelt::bench
