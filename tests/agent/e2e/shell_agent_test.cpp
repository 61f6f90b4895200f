// The agent bridge in the running shell: a page in window `main` reports its state and tools and
// answers tool calls through its commands; an agent reaches it over the agent socket through a
// stand-in quelt-mcp in the shell's folder; the approval is decided through the bridge.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "agent/access_gate.hpp"
#include "agent/bridge.hpp"
#include "platform/agent_socket.hpp"
#include "platform/folders.hpp"
#include "tests/agent/e2e/agent_console.hpp"
#include "tests/agent/e2e/page_agent_tools.hpp"
#include "tests/agent/memory_peak.hpp"
#include "tests/agent/relay_process.hpp"
#include "tests/app/e2e/shell_page.hpp"

// Freed memory goes back to use soon, so that the flood's memory figure is the shell's own.
extern "C" const char *__asan_default_options() {
  return "quarantine_size_mb=4";
}

namespace quelt::agent {
namespace {

using namespace std::chrono_literals;
using app::e2e::ChromiumBackend;
using app::e2e::run_scenario;
using app::e2e::run_with_page;
using app::e2e::ScratchDir;
using app::e2e::wait_for_page;
using app::e2e::wait_until;
using json = nlohmann::json;

json reply(testing::RelayProcess &relay, std::chrono::milliseconds limit = 30s) {
  auto line = relay.read_line(limit);
  EXPECT_TRUE(line.has_value()) << "no line from the relay within " << limit.count() << " ms";
  return line ? json::parse(*line, nullptr, false) : json();
}

TEST(ShellAgent, PageToolsOverTheSocket) {
  ScratchDir dir;
  run_with_page(dir, [&](framework::Application &app, ChromiumBackend &backend) {
    ASSERT_TRUE(wait_for_page(backend));
    ASSERT_EQ(run_scenario(backend, testing::kPageAgentTools), (json{{"value", "ready"}}));
    auto bridge = app.state<Bridge>();
    ASSERT_TRUE(bridge);
    ASSERT_TRUE(wait_until(
        [&] {
          auto held = bridge->lock();
          const auto &page = held->page;
          return page_mode(page) == PageMode::On && page->tools.size() == 2;
        },
        30s));
    testing::RelayProcess relay;
    ASSERT_TRUE(e2e::start_agent(relay));
    ASSERT_TRUE(relay.send_line(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"e2e"}}})"));
    EXPECT_EQ(reply(relay)["result"]["serverInfo"]["name"], "quelt-desktop");

    // tools/list asks the user; the answer comes through the bridge's decision function.
    ASSERT_TRUE(relay.send_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
    const std::uint64_t session = e2e::asking_session(*bridge);
    ASSERT_NE(session, 0u);
    decide_approval(*bridge, session, kDecideConnection);
    json listed = reply(relay);
    ASSERT_EQ(listed["result"]["tools"].size(), 3u);
    EXPECT_EQ(listed["result"]["tools"][1]["name"], "echo");

    // A call answered by the page.
    ASSERT_TRUE(relay.send_line(
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"x":1}}})"));
    json called = reply(relay);
    EXPECT_EQ(called["id"], 3);
    EXPECT_EQ(called["result"]["structuredContent"], (json{{"echo", {{"x", 1}}}}));

    // A line longer than the cap is refused and skipped; memory stays within the cap.
    long before = testing::peak_kib();
    std::string flood(65u << 20, 'x');
    flood.back() = '\n';
    std::thread writer([&] {
      relay.write(flood);
      relay.send_line(R"({"jsonrpc":"2.0","id":4,"method":"ping"})");
    });
    // 65 MiB cross two pipes and the socket and are scanned by the shell: on a loaded machine
    // that takes far longer than a small answer.
    json refused = reply(relay, 180s);
    writer.join();
    EXPECT_EQ(refused["error"]["code"], -32700);
    EXPECT_EQ(refused["error"]["message"], "Parse error: line longer than 67108864 bytes");
    EXPECT_EQ(reply(relay)["id"], 4);
    // The flood text of this test itself (65 MiB) plus the shell's capped line buffer.
    EXPECT_LT(testing::peak_kib() - before, (65 + 64 + 48) * 1024);

    // The connection ends in the middle of a call that the page never answers.
    ASSERT_TRUE(relay.send_line(
        R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"hang"}})"));
    ASSERT_TRUE(wait_until(
        [&] {
          auto held = bridge->lock();
          return !held->pending_calls.empty();
        },
        30s));
    relay.close_input();
    EXPECT_EQ(relay.wait_exit(30s), 0);
    EXPECT_TRUE(wait_until(
        [&] {
          auto held = bridge->lock();
          return held->sessions.empty();
        },
        30s));
  });
}

}  // namespace
}  // namespace quelt::agent
