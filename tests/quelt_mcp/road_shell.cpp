// The shell of the MCP client test, placed as "quelt-desktop" beside a copy of quelt-mcp so
// that quelt-mcp finds and starts it: the real program's run and setup step on headless
// Chromium (data folders from the environment the client gave quelt-mcp), with the web
// application's side and the user's side played here. Once window `main` is up, its page
// registers the tools "echo" and "hang"; from then on every session that waits for the user's
// approval is approved for its connection through the bridge.
//
// The shell's state for the test is written to the file named by QUELT_MCP_TEST_STATE, as
// {"pid":..,"ready":..,"sessions":..,"pendingCalls":..}, replaced whenever it changes. The
// program runs until it is killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "agent/access_gate.hpp"
#include "agent/bridge.hpp"
#include "platform/folders.hpp"
#include "tests/agent/e2e/page_agent_tools.hpp"
#include "tests/app/e2e/shell_page.hpp"

namespace {

using namespace quelt;
using namespace std::chrono_literals;
using nlohmann::json;

void write_state(const std::filesystem::path &file, const json &state) {
  auto temporary = file;
  temporary += ".new";
  std::ofstream(temporary) << state.dump();
  std::filesystem::rename(temporary, file);
}

void play_page_and_user(framework::Application app, app::e2e::ChromiumBackend &backend,
                        const std::filesystem::path &state_file) {
  json state{{"pid", ::getpid()}, {"ready", false}, {"sessions", 0}, {"pendingCalls", 0}};
  write_state(state_file, state);
  if (!app::e2e::wait_for_page(backend) ||
      app::e2e::run_scenario(backend, agent::testing::kPageAgentTools) !=
          json{{"value", "ready"}}) {
    std::fprintf(stderr, "road shell: the page did not register its tools\n");
    std::_Exit(3);
  }
  auto bridge = app.state<agent::Bridge>();
  if (!bridge) std::_Exit(3);
  for (;;) {
    std::vector<std::uint64_t> waiting;
    json now = state;
    {
      auto held = bridge->lock();
      const auto &shared = *held;
      for (const auto &[id, session] : shared.sessions)
        if (session.window_open) waiting.push_back(id);
      now["ready"] =
          agent::page_mode(shared.page) == agent::PageMode::On && shared.page->tools.size() == 2;
      now["sessions"] = shared.sessions.size();
      now["pendingCalls"] = shared.pending_calls.size();
    }
    for (auto id : waiting) agent::decide_approval(*bridge, id, agent::kDecideConnection);
    if (now != state) write_state(state_file, state = now);
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

int main() {
  const char *state_file = std::getenv("QUELT_MCP_TEST_STATE");
  auto local = platform::app_local_data_dir();
  if (!state_file || !local.ok()) {
    std::fprintf(stderr, "road shell: QUELT_MCP_TEST_STATE and LOCALAPPDATA are needed\n");
    return 2;
  }
  // The profile lies in the test's own data folder, which the test removes.
  framework::chromium::ChromiumOptions options;
  options.profile_dir = *local / "browser-profile";
  options.headless = true;
  auto backend = std::make_shared<app::e2e::ChromiumBackend>(options);
  return app::run(backend, {.setup = [&](framework::Application &application) -> Status {
                    Status ready = app::setup_app(application);
                    if (!ready.ok()) return ready;
                    std::thread([application, backend, file = std::filesystem::path(state_file)] {
                      play_page_and_user(application, *backend, file);
                    }).detach();
                    return Status();
                  }});
}
