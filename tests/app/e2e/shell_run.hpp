// The shell's own run on headless Chromium with its data folders under one folder, for page
// tests and the benchmarks that go through the page: the program's run and setup step, a wait
// for window `main`'s page, and scenarios evaluated in that page. Free of the test framework,
// so that benchmarks use it as the tests do.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/run.hpp"
#include "app/setup.hpp"
#include "base/result.hpp"
#include "framework/chromium/chromium_backend.hpp"
#include "tests/support/eventually.hpp"

namespace quelt::app::e2e {

using framework::chromium::ChromiumBackend;

// The program's run on Chromium with APPDATA, LOCALAPPDATA and the agent socket's folder under
// `root`; `drive` runs on a thread of its own once the setup step has finished, and the run
// ends when it returns. `program_folder`, when given, stands for the folder of the program (the
// one a shell update replaces). Gives the run's exit code.
inline int run_shell_on_chromium(
    const std::filesystem::path &root, const char *log_level,
    const std::function<void(framework::Application &, ChromiumBackend &)> &drive,
    const std::filesystem::path &program_folder = {}) {
  ::setenv("APPDATA", (root / "roaming").c_str(), 1);
  ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);  // the agent socket's folder
  ::setenv("LANGUAGE", "en_US", 1);
  ::setenv("QUELT_LOG", log_level, 1);
  auto backend = std::make_shared<ChromiumBackend>(framework::chromium::chromium_test_options());
  std::thread driver;
  int code = run(backend, {.setup = [&](framework::Application &app) -> Status {
                             Status ready = setup_app(app);
                             if (!ready.ok()) return ready;
                             driver = std::thread([&drive, app, backend]() mutable {
                               drive(app, *backend);
                               app.exit(0);
                             });
                             return Status();
                           },
                           .program_folder = program_folder});
  if (driver.joinable()) driver.join();
  return code;
}

// Waits, at most `limit` (a busy machine starts the browser slowly), until window `main` has
// the IPC global and the native-shell object.
inline bool shell_page_ready(ChromiumBackend &backend,
                             std::chrono::milliseconds limit = std::chrono::seconds(90)) {
  using namespace std::chrono_literals;
  return testing_support::eventually(
      [&] {
        auto v = backend.evaluate("main",
                                  "typeof window.__queltIpc === 'object' && "
                                  "typeof window.WextalNativeShell === 'object'",
                                  5s);
        return v.ok() && v->is_boolean() && v->get<bool>();
      },
      limit, 50ms);
}

// Runs `body`, the text of an async function body, in window `main`: {"value": <its result>}
// or {"thrown": "<text>"} when it threw; an error when the evaluation itself failed.
inline Result<nlohmann::json> evaluate_scenario(ChromiumBackend &backend, const std::string &body,
                                                std::chrono::milliseconds limit) {
  std::string expression = "(async () => {\n" + body +
                           "\n})().then(v => JSON.stringify({value: v === undefined ? null : v}),"
                           " e => JSON.stringify({thrown: String(e && e.stack || e)}))";
  auto value = backend.evaluate("main", expression, limit);
  if (!value.ok()) return make_error("evaluate failed: " + value.error());
  if (!value->is_string()) return make_error("not a text: " + value->dump());
  auto parsed = nlohmann::json::parse(value->get<std::string>(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return make_error(value->get<std::string>());
  return parsed;
}

}  // namespace quelt::app::e2e
