// The agent socket server with a real client: a stand-in quelt-mcp in the shell's folder,
// started by this test, relays MCP lines to the bridge, whose page is played by the test
// (it answers the call scripts that the bridge hands to window `main`).
#include "agent/server.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "agent/access_gate.hpp"
#include "agent/page_reports.hpp"
#include "tests/agent/bridge_fixture.hpp"
#include "tests/agent/memory_peak.hpp"
#include "tests/agent/relay_process.hpp"
#include "tests/support/eventually.hpp"

// Under AddressSanitizer freed memory is held back (256 MiB by default) before it is reused,
// which would hide what the server itself holds; a small quarantine keeps the flood test's
// memory figure about the server.
extern "C" const char *__asan_default_options() {
  return "quarantine_size_mb=4";
}

namespace quelt::agent {
namespace {

namespace fs = std::filesystem;
using json_io::OrderedJson;
using testing::BridgeFixture;
using testing::RelayProcess;
using testing_support::eventually;

class AgentServer : public ::testing::Test {
 protected:
  explicit AgentServer(BridgeLimits limits = {}) : f(testing::short_timings(), limits) {}

  void SetUp() override {
    fs::create_directories(folder);
    fs::copy_file(QUELT_FAKE_RELAY, folder / "quelt-mcp");
    ASSERT_TRUE(serve_agent_socket(f.bridge, {socket, folder}).ok());
    PageTool a;
    a.name = "a";
    a.hash = "1f";
    set_page_tools(*f.bridge, "p1", {a});
    apply_page_state(*f.bridge, "p1", true, true, false);
  }

  // Starts the relay through the small stand-in agent client (or the client at `program`).
  void start_client(RelayProcess &relay, const fs::path &program = QUELT_FAKE_CLIENT) {
    ASSERT_TRUE(relay.start((folder / "quelt-mcp").string(), {socket.string()}, program.string()));
  }

  OrderedJson reply(RelayProcess &relay) {
    auto line = relay.read_line();
    EXPECT_TRUE(line.has_value());
    return line ? OrderedJson::parse(*line) : OrderedJson();
  }

  std::uint64_t only_session() {
    auto held = f.bridge->lock();
    EXPECT_EQ(held->sessions.size(), 1u);
    return held->sessions.empty() ? 0 : held->sessions.begin()->first;
  }

  // Answers the next call script in window `main` (the page's part).
  void answer_call(size_t seen, PageAnswer answer) {
    ASSERT_TRUE(eventually([&] { return f.scripts().size() > seen; }));
    for (const auto &s : f.scripts()) {
      static const std::string kHead =
          "window.__queltDesktopAgent && window.__queltDesktopAgent.call(";
      if (!s.starts_with(kHead)) continue;
      auto payload = OrderedJson::parse(s.substr(kHead.size(), s.size() - kHead.size() - 2));
      deliver_tool_result(*f.bridge, payload["callId"], payload["pageId"], answer);
    }
  }

  // Ends the client's connection from the shell's side and waits until the relay has seen the
  // socket shut down, which the connection does last, so that no connection outlives the test.
  void finish(RelayProcess &relay) {
    disconnect_sessions(*f.bridge, std::nullopt);
    EXPECT_EQ(relay.wait_exit(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  BridgeFixture f;
  fs::path folder = f.dir / "shell";
  fs::path socket = f.dir / "agent.sock";
};

TEST_F(AgentServer, HandshakeApprovalListingAndCall) {
  struct stat st {};
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  RelayProcess relay;
  start_client(relay);
  ASSERT_TRUE(relay.send_line(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","clientInfo":{"name":"Tester"}}})"));
  OrderedJson init = reply(relay);
  EXPECT_EQ(init["id"], 1);
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-03-26");
  std::uint64_t id = only_session();

  // tools/list waits for the user; the decision comes through the bridge.
  ASSERT_TRUE(relay.send_line("{\"jsonrpc\":\"2.0\",\"id\":\"L\",\"method\":\"tools/list\"}\r"));
  ASSERT_TRUE(eventually([&] { return f.opened().size() == 1; }));
  EXPECT_EQ(f.opened()[0], id);
  decide_approval(*f.bridge, id, kDecideConnection);
  OrderedJson listed = reply(relay);
  EXPECT_EQ(listed["id"], "L");
  ASSERT_EQ(listed["result"]["tools"].size(), 2u);
  EXPECT_EQ(listed["result"]["tools"][1]["name"], "a");

  // The call is answered by the page; ping is not held up meanwhile.
  size_t seen = f.scripts().size();
  ASSERT_TRUE(relay.send_line(
      R"({"jsonrpc":"2.0","id":99999999999999999999,"method":"tools/call","params":{"name":"a","arguments":{"q":"x"}}})"));
  ASSERT_TRUE(relay.send_line(R"({"jsonrpc":"2.0","id":3,"method":"ping"})"));
  EXPECT_EQ(reply(relay)["id"], 3);
  answer_call(seen, PageOk{OrderedJson("done")});
  auto line = relay.read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(
      *line,
      R"({"jsonrpc":"2.0","id":99999999999999999999,"result":{"content":[{"type":"text","text":"done"}]}})");

  // Blank lines are ignored; an unreadable line gets the parse error and the next is served.
  ASSERT_TRUE(relay.write("   \n{\n{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"ping\"}\n"));
  EXPECT_EQ(reply(relay)["error"]["code"], -32700);
  EXPECT_EQ(reply(relay)["id"], 4);

  // The client ends: its session goes.
  relay.close_input();
  EXPECT_EQ(relay.wait_exit(), 0);
  ASSERT_TRUE(eventually([&] {
    auto held = f.bridge->lock();
    return held->sessions.empty();
  }));
  auto titles = f.titles();
  EXPECT_NE(std::find(titles.begin(), titles.end(), "disconnected"), titles.end());
}

// The client's program file is read once for the run: a later connection of the same program
// only looks at the file. The same path with new content is read again, gets a new signer and
// no longer matches the entry that always allowed the old content.
TEST_F(AgentServer, TheProgramFileIsHashedOnceAndAgainWhenItChanges) {
  struct Seen {
    std::optional<Signer> signer;
    ApprovalState approval = ApprovalState::Denied;
  };
  auto connect = [&](const fs::path &program) {
    Seen seen;
    RelayProcess relay;
    start_client(relay, program);
    EXPECT_TRUE(relay.send_line(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
    EXPECT_EQ(reply(relay)["id"], 1);
    {
      auto held = f.bridge->lock();
      const auto &sessions = held->sessions;
      EXPECT_EQ(sessions.size(), 1u);
      if (!sessions.empty()) {
        EXPECT_EQ(sessions.begin()->second.client.path, program);
        seen = {sessions.begin()->second.client.signer, approval_of(sessions.begin()->second)};
      }
    }
    finish(relay);
    EXPECT_TRUE(eventually([&] {
      auto held = f.bridge->lock();
      return held->sessions.empty();
    })) << "the session did not end";
    return seen;
  };
  const fs::path program = fs::canonical(f.dir.path()) / "apps" / "agent-client";
  fs::create_directories(program.parent_path());
  fs::copy_file(QUELT_FAKE_CLIENT, program);
  ASSERT_TRUE(testing::change_time_passed(program));
  const auto &signers = *f.bridge->signers();
  const size_t read_before = signers.files_read();

  Seen first = connect(program);
  ASSERT_TRUE(first.signer);
  EXPECT_EQ(first.signer->name, "agent-client");
  EXPECT_EQ(first.approval, ApprovalState::Pending);
  EXPECT_EQ(signers.files_read(), read_before + 1);
  {
    auto held = f.bridge->lock();
    held->settings.allowed = {{"agent-client", program, first.signer->name, first.signer->id, 1}};
  }
  Seen again = connect(program);
  EXPECT_EQ(signers.files_read(), read_before + 1) << "the unchanged file was read again";
  ASSERT_TRUE(again.signer);
  EXPECT_EQ(again.signer->id, first.signer->id);
  EXPECT_EQ(again.approval, ApprovalState::Listed);

  // New content at the same path (trailing bytes leave the program runnable).
  std::ofstream(program, std::ios::app | std::ios::binary) << "new content";
  Seen changed = connect(program);
  EXPECT_EQ(signers.files_read(), read_before + 2);
  ASSERT_TRUE(changed.signer);
  EXPECT_NE(changed.signer->id, first.signer->id);
  EXPECT_EQ(changed.approval, ApprovalState::Pending);
}

TEST_F(AgentServer, ProgramsOfAnotherNameOrFolderGetNothing) {
  fs::copy_file(QUELT_FAKE_RELAY, folder / "not-quelt-mcp");
  RelayProcess relay;
  ASSERT_TRUE(relay.start((folder / "not-quelt-mcp").string(), {socket.string()}));
  ASSERT_TRUE(relay.send_line(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
  // The server closes the connection without a byte; the relay then ends.
  EXPECT_FALSE(relay.read_line().has_value());
  EXPECT_EQ(relay.wait_exit(), 0);
  auto held = f.bridge->lock();
  EXPECT_TRUE(held->sessions.empty());
}

TEST_F(AgentServer, DisconnectInTheMiddleOfACall) {
  RelayProcess relay;
  start_client(relay);
  ASSERT_TRUE(relay.send_line(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
  reply(relay);
  std::uint64_t id = only_session();
  {
    auto held = f.bridge->lock();
    set_approval(held->sessions.at(id), ApprovalState::Connection);
  }
  ASSERT_TRUE(relay.send_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
  reply(relay);
  size_t seen = f.scripts().size();
  ASSERT_TRUE(
      relay.send_line(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"a"}})"));
  ASSERT_TRUE(eventually([&] { return f.scripts().size() > seen; }));
  // The bridge ends the connection while the page still works on the call.
  disconnect_sessions(*f.bridge, id);
  EXPECT_FALSE(relay.read_line().has_value());
  EXPECT_EQ(relay.wait_exit(), 0);
  ASSERT_TRUE(eventually([&] {
    auto held = f.bridge->lock();
    return held->sessions.empty();
  }));
  // The page's late answer finds the call, whose reply is dropped without harm.
  answer_call(seen, PageOk{1});
  ASSERT_TRUE(eventually([&] {
    auto held = f.bridge->lock();
    const auto &entries = held->traffic.entries;
    return std::any_of(entries.begin(), entries.end(), [](const LogEntry &e) {
      return e.kind == LogKind::Call && e.status == LogStatus::Ok;
    });
  }));
}

class AgentServerFlood : public AgentServer {
 protected:
  AgentServerFlood() : AgentServer(BridgeLimits{1u << 20, 256}) {}
};

TEST_F(AgentServerFlood, LongLinesAreRefusedWithinTheCap) {
  RelayProcess relay;
  start_client(relay);
  ASSERT_TRUE(relay.send_line(R"({"jsonrpc":"2.0","id":0,"method":"ping"})"));
  reply(relay);
  constexpr int kLines = 40;
  std::string long_line(3u << 20, 'x');
  long_line.back() = '\n';
  long before = testing::peak_kib();
  std::thread writer([&] {
    for (int i = 0; i < kLines; ++i)
      if (!relay.write(long_line)) return;
    relay.send_line(R"({"jsonrpc":"2.0","id":"after","method":"ping"})");
  });
  int refused = 0;
  OrderedJson last;
  for (int i = 0; i <= kLines; ++i) {
    last = reply(relay);
    if (last.contains("error")) {
      ++refused;
      EXPECT_EQ(last["error"]["message"], "Parse error: line longer than 1048576 bytes");
    }
  }
  writer.join();
  EXPECT_EQ(refused, kLines);
  EXPECT_EQ(last["id"], "after");
  // 120 MiB went through; the shell's side grew by far less.
  EXPECT_LT(testing::peak_kib() - before, 48 * 1024);
  finish(relay);
}

class AgentServerInFlight : public AgentServer {
 protected:
  AgentServerInFlight() : AgentServer(BridgeLimits{64u << 20, 2}) {}
};

TEST_F(AgentServerInFlight, OnlyRequestsThatWaitCountAgainstTheLimit) {
  RelayProcess relay;
  start_client(relay);
  // Two listings wait for the user's answer: the limit is reached.
  ASSERT_TRUE(relay.send_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
  ASSERT_TRUE(relay.send_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
  ASSERT_TRUE(eventually([&] { return f.opened().size() == 1; }));

  // What each message gets meanwhile: nothing (""), a result, or the -32000 refusal.
  struct Case {
    const char *line;
    const char *id;
    const char *answer;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "", ""},
      {R"({"jsonrpc":"2.0","id":"client-answer","result":{}})", "", ""},
      {R"({"jsonrpc":"2.0","id":"e","error":{"code":1,"message":"no"}})", "", ""},
      {R"({"jsonrpc":"2.0","id":"p","method":"ping"})", "p", "result"},
      {R"({"jsonrpc":"2.0","id":"i","method":"initialize","params":{}})", "i", "result"},
      {R"({"jsonrpc":"2.0","id":"r","method":"resources/list"})", "r", "result"},
      {R"({"jsonrpc":"2.0","id":"l","method":"tools/list"})", "l", "error"},
      {R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"a"}})", "c", "error"},
  };
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    // A ping after each message marks where its answer, if any, must have come.
    std::string mark = "mark-" + std::to_string(row++);
    ASSERT_TRUE(relay.send_line(c.line));
    ASSERT_TRUE(relay.send_line(R"({"jsonrpc":"2.0","id":")" + mark + R"(","method":"ping"})"));
    bool marked = false, answered = false;
    while (!marked || (*c.id && !answered)) {
      OrderedJson got = reply(relay);
      ASSERT_TRUE(got.contains("id"));
      if (got["id"] == mark) {
        marked = true;
        continue;
      }
      ASSERT_EQ(got["id"], c.id) << got.dump();
      ASSERT_TRUE(got.contains(c.answer)) << got.dump();
      if (got.contains("error")) {
        EXPECT_EQ(got["error"]["code"], -32000);
        EXPECT_EQ(got["error"]["message"],
                  "Too many requests in flight (at most 2 per connection)");
      }
      answered = true;
    }
  }

  decide_approval(*f.bridge, only_session(), kDecideDeny);
  EXPECT_TRUE(reply(relay).contains("result"));
  EXPECT_TRUE(reply(relay).contains("result"));
  // The places are free again: a listing is served.
  ASSERT_TRUE(relay.send_line(R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})"));
  OrderedJson listed = reply(relay);
  EXPECT_EQ(listed["id"], 4);
  EXPECT_TRUE(listed.contains("result"));
  finish(relay);
}

class AgentServerBudget : public AgentServer {
 protected:
  AgentServerBudget() : AgentServer(BridgeLimits{1u << 20, 256, 8u << 20, 512u << 20}) {}
};

TEST_F(AgentServerBudget, AClientThatNeverReadsIsNoLongerRead) {
  // 64 MiB of requests whose answers are as long as they are, none of which is ever read.
  constexpr size_t kFlood = 64u << 20;
  long before = testing::peak_kib();
  RelayProcess relay;
  ASSERT_TRUE(relay.start((folder / "quelt-mcp").string(),
                          {socket.string(), "flood", std::to_string(kFlood), "8192"},
                          QUELT_FAKE_CLIENT));
  auto taken = relay.read_line(std::chrono::seconds(120));
  ASSERT_TRUE(taken.has_value()) << "the flooding client did not report";
  long grown_kib = testing::peak_kib() - before;
  std::printf("a client that never reads: the shell took %.1f MiB of %zu MiB; peak +%ld MiB\n",
              std::stod(*taken) / 1048576.0, kFlood >> 20, grown_kib / 1024);
  // The shell stopped reading once the unwritten answers filled the connection's 8 MiB.
  EXPECT_LT(std::stoul(*taken), kFlood / 2);
  EXPECT_LT(grown_kib, 32 * 1024);
  finish(relay);
}

TEST_F(AgentServerBudget, ALineThatCouldNeverFitIsRefusedAndTheNextServed) {
  RelayProcess relay;
  start_client(relay);
  // 400,000 small values: a short line, but a document far beyond 8 MiB.
  std::string values = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[0)";
  for (int i = 0; i < 400000; ++i) values += ",0";
  values += "]}";
  // One string of 1 MiB less a little: it fits.
  std::string text = R"({"jsonrpc":"2.0","id":2,"method":"ping","params":[")" +
                     std::string((1u << 20) - 100, 's') + "\"]}";
  ASSERT_TRUE(relay.send_line(values));
  ASSERT_TRUE(relay.send_line(text));
  OrderedJson refused = reply(relay);
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(refused["error"]["code"], -32000);
  const std::string message = refused["error"]["message"];
  EXPECT_TRUE(message.starts_with("Request refused: reading it (about ")) << message;
  EXPECT_TRUE(message.ends_with(") is over the memory budget of an agent connection (8 MiB)"))
      << message;
  OrderedJson served = reply(relay);
  EXPECT_EQ(served["id"], 2);
  EXPECT_TRUE(served.contains("result"));
  finish(relay);
}

}  // namespace
}  // namespace quelt::agent
