// Measures what hostile agent input makes the shell hold, each case in a process of its own so
// that its peak resident memory (VmHWM) is its own:
//   - flat:    one 31 MiB ping line made of 15 million small values;
//   - pending: an unapproved client's 4 tools/call of 8 MiB arguments, once as one string and
//              once as small values, all held at the approval gate;
//   - noread:  a client that sends 1000 MiB of requests and never reads an answer;
//   - many:    200 clients connecting at once, each sending one ping.
// Prints, per case, the time, what came back and the peak above the idle server.
// Usage: quelt-bench-agent-memory [case]  (no case: all of them, each in a child process)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/bridge.hpp"
#include "agent/server.hpp"
#include "base/async/runtime.hpp"
#include "platform/agent_socket.hpp"
#include "tests/agent/relay_process.hpp"

using namespace quelt;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

long status_kib(const char *field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  std::string head = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(head, 0) == 0) return std::stol(line.substr(head.size()));
  return 0;
}

double mib(double kib) {
  return kib / 1024.0;
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// One quelt-mcp process: lines go to its standard input, its answers come from its standard
// output. A write gives up when the relay takes nothing for a minute; an answer may take two.
using Client = agent::testing::RelayProcess;
constexpr std::chrono::seconds kStall{60}, kAnswer{120};

std::string shorten(const std::string &line) {
  return line.size() <= 200 ? line : line.substr(0, 200) + "...";
}

// The server of the shell in this process, with a main window that takes every script.
struct Shell {
  Shell() {
    folder = fs::temp_directory_path() / ("quelt-bench-agent-memory-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    // quelt-mcp finds the socket in the runtime folder.
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    auto path = platform::agent_socket_path(true);
    if (path.ok()) socket = *path;
    agent::MainWindowPort window;
    window.eval = [](const std::string &) { return Status(); };
    bridge = agent::new_bridge(folder, rt, std::move(window), agent::ConsolePort{});
  }
  ~Shell() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  // A second server on its own socket, for clients found in `program_folder`.
  bool serve_from(const fs::path &program_folder) {
    socket = folder / "flood.sock";
    return serve(program_folder);
  }
  bool serve(const fs::path &program_folder) {
    auto served = agent::serve_agent_socket(bridge, {socket, program_folder});
    if (!served.ok()) std::fprintf(stderr, "cannot serve: %s\n", served.error().c_str());
    return served.ok();
  }

  fs::path folder, socket;
  async::Runtime rt{{.workers = 4, .blocking_threads = 2}};
  std::shared_ptr<agent::Bridge> bridge;
};

fs::path g_relay;

// Connects a client and waits for its first ping's answer (the connection is then served).
bool connect(Client &client, Shell &) {
  if (!client.start(g_relay.string(), {})) return false;
  client.write(R"({"jsonrpc":"2.0","id":0,"method":"ping"})"
               "\n",
               kStall);
  return client.read_line(kAnswer).has_value();
}

int case_flat(Shell &shell) {
  Client client;
  if (!connect(client, shell)) return 1;
  std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"v":[)";
  constexpr size_t kValues = 15'000'000;
  const size_t target = (31u << 20) - 2;
  for (size_t i = 0; i < kValues; ++i) {
    // Two-digit values where the line must grow to reach its size, one digit elsewhere.
    size_t left = kValues - i;
    line += (target > line.size() + 3 * left) ? "10" : "0";
    if (left > 1) line += ',';
  }
  line += "]}}\n";
  long idle = status_kib("VmHWM");
  auto start = Clock::now();
  client.write(line, kStall);
  auto answer = client.read_line(kAnswer);
  double took = seconds_since(start);
  long peak = status_kib("VmHWM") - idle;
  std::printf("flat: %.1f MiB line of %zu values: answered in %.2f s: %s\n",
              line.size() / 1048576.0, kValues, took,
              answer ? shorten(*answer).c_str() : "(nothing)");
  std::printf("flat: peak %.0f MiB above idle = %.1fx the line\n", mib(peak),
              mib(peak) / (line.size() / 1048576.0));
  return answer ? 0 : 1;
}

int case_pending(Shell &shell, bool small_values) {
  Client client;
  if (!connect(client, shell)) return 1;
  long idle = status_kib("VmHWM");
  long idle_rss = status_kib("VmRSS");
  auto start = Clock::now();
  for (int i = 1; i <= 4; ++i) {
    std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                       R"(,"method":"tools/call","params":{"name":"echo","arguments":{"a":)";
    if (small_values) {
      line += '[';
      while (line.size() < (8u << 20)) line += "1,";
      line += "1]";
    } else {
      line += '"' + std::string(8u << 20, 'x') + '"';
    }
    line += "}}}\n";
    client.write(line, kStall);
  }
  // Lines are read in order: the ping's answer means that the four calls were read.
  client.write(R"({"jsonrpc":"2.0","id":"after","method":"ping"})"
               "\n",
               kStall);
  std::vector<std::string> answers;
  for (;;) {
    auto got = client.read_line(kAnswer);
    if (!got) break;
    answers.push_back(*got);
    if (got->find("\"after\"") != std::string::npos) break;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the calls reach the gate
  double took = seconds_since(start);
  const char *shape = small_values ? "small values" : "one string";
  std::printf("pending (%s): 4 x 8 MiB calls read in %.2f s; %zu answers before the ping's:\n",
              shape, took, answers.size() - 1);
  for (size_t i = 0; i + 1 < answers.size(); ++i)
    std::printf("  %s\n", shorten(answers[i]).c_str());
  std::printf("pending (%s): held while pending %.0f MiB, peak %.0f MiB above idle\n", shape,
              mib(status_kib("VmRSS") - idle_rss), mib(status_kib("VmHWM") - idle));
  return 0;
}

// The flooding client is the tests' stand-in relay, copied as quelt-mcp into a folder that the
// server takes for the shell's own.
int case_noread(Shell &shell, const fs::path &flood_relay) {
  constexpr size_t kFlood = 1000u << 20;
  long idle = status_kib("VmHWM");
  auto start = Clock::now();
  std::string report;
  {
    fs::path relay = shell.folder / "flood" / "quelt-mcp";
    fs::create_directories(relay.parent_path());
    fs::copy_file(flood_relay, relay);
    if (!shell.serve_from(relay.parent_path())) return 1;
    Client flood;
    if (!flood.start(relay.string(),
                     {shell.socket.string(), "flood", std::to_string(kFlood), "8192"}))
      return 1;
    // The relay prints how many bytes the socket took, once all went or the socket stalled.
    report = flood.read_line(std::chrono::minutes(30)).value_or("");
  }
  if (report.empty()) return 1;
  std::printf(
      "noread: the shell took %.1f MiB of %zu MiB of requests whose answers are never "
      "read, in %.1f s; peak %.0f MiB above idle\n",
      std::stod(report) / 1048576.0, kFlood >> 20, seconds_since(start),
      mib(status_kib("VmHWM") - idle));
  return 0;
}

int case_many(Shell &) {
  constexpr int kClients = 200;
  std::vector<std::unique_ptr<Client>> clients;
  long idle = status_kib("VmHWM");
  auto start = Clock::now();
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>());
    if (!clients.back()->start(g_relay.string(), {})) return 1;
    clients.back()->write(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"
                          "\n",
                          kStall);
  }
  int answered = 0;
  for (auto &c : clients)
    if (auto line = c->read_line(kAnswer); line && line->find("\"result\"") != std::string::npos)
      ++answered;
  std::printf("many: %d of %d clients answered in %.2f s; peak %.0f MiB above idle\n", answered,
              kClients, seconds_since(start), mib(status_kib("VmHWM") - idle));
  return answered == kClients ? 0 : 1;
}

int run_case(const std::string &name, const fs::path &self) {
  Shell shell;
  if (!shell.serve(self.parent_path())) return 1;
  std::printf("%s: idle server: %.0f MiB resident\n", name.c_str(), mib(status_kib("VmRSS")));
  if (name == "flat") return case_flat(shell);
  if (name == "pending") return case_pending(shell, false) | case_pending(shell, true);
  if (name == "noread") return case_noread(shell, self.parent_path() / "quelt-mcp-flood");
  if (name == "many") return case_many(shell);
  std::fprintf(stderr, "unknown case %s\n", name.c_str());
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  fs::path self = fs::canonical("/proc/self/exe");
  g_relay = self.parent_path() / "quelt-mcp";
  if (argc > 1) return run_case(argv[1], self);
  int failed = 0;
  for (const char *name : {"flat", "pending", "noread", "many"}) {
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(run_case(name, self));
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("%s: failed\n", name);
      failed = 1;
    }
  }
  return failed;
}
