// Measures what the agent road adds to a page tool call:
//   - agent: a tools/call written to quelt-mcp's standard input until its answer comes back on
//     its standard output (quelt-mcp, the agent socket, the bridge, the evaluation in window
//     `main`, the page's tool and its agent_tool_result over the invoke channel);
//   - page: the same tool run in the page by an evaluation from the shell, its result sent over
//     the invoke channel with the same command.
// Prints the median and 99th percentile of both and the difference of the medians (target: at
// most 5 ms). The shell runs in this program on headless Chromium with temporary data folders.
// Usage: quelt-bench-agent [rounds]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "agent/access_gate.hpp"
#include "agent/bridge.hpp"
#include "app/run.hpp"
#include "app/setup.hpp"
#include "base/json_parse.hpp"
#include "framework/chromium/chromium_backend.hpp"
#include "platform/agent_socket.hpp"
#include "platform/folders.hpp"
#include "tests/agent/relay_process.hpp"
#include "tests/support/eventually.hpp"

using namespace quelt;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The page's tool: "echo" answers its arguments; the page keeps it reachable for the direct
// calls as well.
constexpr const char *kPageTool = R"JS(
window.__queltAgentTools = () => ({switchedOn: true, locked: false});
window.__benchEcho = async (args) => ({echo: args});
navigator.modelContext.registerTool({name: "echo", description: "Echoes",
  inputSchema: {type: "object"}, execute: window.__benchEcho});
"ready"
)JS";

// The tool run in the page and its result sent with the command the page's agent script uses.
constexpr const char *kDirectCall = R"JS(
(async () => {
  const value = await window.__benchEcho({x: 1});
  await window.__queltIpc.invoke("agent_tool_result",
                                 {callId: "bench", pageId: "bench", ok: true, result: value});
  return 1;
})()
)JS";

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit) {
  return testing_support::eventually(done, limit, 20ms);
}

// Runs the measurement once the shell is up; an error text or nothing.
std::string measure(framework::Application &app, framework::chromium::ChromiumBackend &backend,
                    int rounds) {
  if (!wait_until(
          [&] {
            auto v = backend.evaluate("main", "typeof window.__queltIpc === 'object'", 5s);
            return v.ok() && v->is_boolean() && v->get<bool>();
          },
          60s))
    return "window main did not come up";
  auto ready = backend.evaluate("main", kPageTool, 20s);
  if (!ready.ok()) return "the page tool: " + ready.error();
  auto bridge = app.state<agent::Bridge>();
  if (!bridge) return "no bridge";
  if (!wait_until(
          [&] {
            auto held = bridge->lock();
            const auto &page = held->page;
            return agent::page_mode(page) == agent::PageMode::On && page->tools.size() == 1;
          },
          30s))
    return "the page's tool was not reported";

  auto folder = platform::executable_dir();
  if (!folder.ok()) return folder.error();
  agent::testing::RelayProcess relay;
  if (!relay.start((*folder / "quelt-mcp").string(), {})) return "quelt-mcp did not start";
  auto ask = [&](const std::string &line) -> json {
    if (!relay.send_line(line)) return json();
    auto answer = relay.read_line(120s);
    auto value = answer ? quelt::json_io::parse_json(*answer) : Result<json>(json());
    return value.ok() ? std::move(value).value() : json();
  };
  if (!ask(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"clientInfo":{"name":"bench"}}})")
           .contains("result"))
    return "initialize failed";
  relay.send_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  // tools/list waits for the user's approval, given here through the bridge.
  std::thread approve([&] {
    wait_until(
        [&] {
          std::vector<std::uint64_t> waiting;
          {
            auto held = bridge->lock();
            for (const auto &[id, s] : held->sessions)
              if (s.window_open) waiting.push_back(id);
          }
          for (auto id : waiting) agent::decide_approval(*bridge, id, agent::kDecideConnection);
          return !waiting.empty();
        },
        60s);
  });
  json listed = ask(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  approve.join();
  if (!listed.contains("result")) return "tools/list failed: " + listed.dump();

  std::vector<double> agent_ms, page_ms;
  const int warm = 20;
  for (int i = 0; i < warm + rounds; ++i) {
    const std::string call =
        R"({"jsonrpc":"2.0","id":)" + std::to_string(100 + i) +
        R"(,"method":"tools/call","params":{"name":"echo","arguments":{"x":1}}})";
    auto t = Clock::now();
    json answer = ask(call);
    double ms = ms_since(t);
    if (answer.value("id", -1) != 100 + i || !answer.contains("result"))
      return "tools/call failed: " + answer.dump();
    if (i >= warm) agent_ms.push_back(ms);

    t = Clock::now();
    auto direct = backend.evaluate("main", kDirectCall, 20s);
    ms = ms_since(t);
    if (!direct.ok()) return "direct call failed: " + direct.error();
    if (i >= warm) page_ms.push_back(ms);
  }
  relay.close_input();
  relay.wait_exit(10s);

  const double agent_median = percentile(agent_ms, 0.5), page_median = percentile(page_ms, 0.5);
  std::printf("rounds: %d (after %d warm-up rounds)\n", rounds, warm);
  std::printf("agent tools/call via quelt-mcp: median %.3f ms, p99 %.3f ms\n", agent_median,
              percentile(agent_ms, 0.99));
  std::printf("page tool over the invoke channel: median %.3f ms, p99 %.3f ms\n", page_median,
              percentile(page_ms, 0.99));
  std::printf("added by the agent road at the median: %.3f ms (target: at most 5 ms)\n",
              agent_median - page_median);
  return {};
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
  char pattern[] = "/tmp/quelt-bench-agent-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::filesystem::path dir = pattern;
  ::setenv("APPDATA", (dir / "roaming").c_str(), 1);
  ::setenv("LOCALAPPDATA", (dir / "local").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);  // the agent socket's folder
  ::setenv("QUELT_LOG", "warn", 1);
  framework::chromium::ChromiumOptions options;
  options.profile_dir = dir / "local" / "browser-profile";
  options.headless = true;
  auto backend = std::make_shared<framework::chromium::ChromiumBackend>(options);
  std::string failure;
  std::thread driver;
  int code = app::run(backend, {.setup = [&](framework::Application &app) -> Status {
                        Status ready = app::setup_app(app);
                        if (!ready.ok()) return ready;
                        driver = std::thread([&failure, app, backend, rounds]() mutable {
                          failure = measure(app, *backend, rounds);
                          app.exit(0);
                        });
                        return Status();
                      }});
  if (driver.joinable()) driver.join();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (!failure.empty()) {
    std::fprintf(stderr, "quelt-bench-agent: %s\n", failure.c_str());
    return 1;
  }
  return code;
}
