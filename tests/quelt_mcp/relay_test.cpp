// The relay between an agent client's standard streams and the agent socket, run in this
// process on pipes and a socket pair: what passes in each direction, and what the client gets
// and which exit code comes for each way in which one side ends.
#include "quelt-mcp/relay.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "quelt-mcp/pending_requests.hpp"

namespace quelt::mcp {
namespace {

using namespace std::chrono_literals;

constexpr const char *kShellEndedLine =
    "[quelt-mcp] Quelt ended the connection (disconnected by the user, agent access switched off, "
    "or Quelt quit)\n";

// The relay on a thread of its own; the test holds the client's and the shell's ends. When the
// relay ends, its own ends are closed, so the test reads each stream to its end.
class RelayRun {
 public:
  RelayRun() {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], diag[2], sock[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(diag, O_CLOEXEC), 0);
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock), 0);
    client_in_.reset(in[1]);
    client_out_.reset(out[0]);
    diagnostics_.reset(diag[0]);
    shell_.reset(sock[1]);
    std::promise<int> code;
    code_ = code.get_future();
    thread_ = std::thread([streams = RelayStreams{in[0], out[1], sock[0], diag[1]},
                           code = std::move(code)]() mutable {
      code.set_value(relay_messages(streams));
      for (int fd : {streams.input, streams.output, streams.socket, streams.diagnostics})
        ::close(fd);
    });
  }
  ~RelayRun() {
    client_in_.reset();
    shell_.reset();
    client_out_.reset();
    if (thread_.joinable()) thread_.join();
  }

  void client_sends(const std::string &bytes) { ASSERT_TRUE(write_to(client_in_.get(), bytes)); }
  void shell_sends(const std::string &bytes) { ASSERT_TRUE(write_to(shell_.get(), bytes)); }
  void client_closes_input() { client_in_.reset(); }
  void client_closes_output() { client_out_.reset(); }
  void shell_closes() { shell_.reset(); }
  void shell_stops_reading() { ::shutdown(shell_.get(), SHUT_RD); }

  // What reached the shell: exactly `size` bytes (or less at the end or after 20 s).
  std::string shell_got(size_t size) { return read_up_to(shell_.get(), size); }
  std::string client_got(size_t size) { return read_up_to(client_out_.get(), size); }

  // The exit code (-1 when the relay has not ended after 20 s), then each stream's rest.
  int exit_code() {
    if (code_.wait_for(20s) != std::future_status::ready) return -1;
    thread_.join();
    return code_.get();
  }
  std::string client_rest() { return read_up_to(client_out_.get()); }
  std::string shell_rest() { return read_up_to(shell_.get()); }
  std::string diagnostics() { return read_up_to(diagnostics_.get()); }

 private:
  static bool write_to(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // What `fd` gives until it ends, `size` bytes have come or 20 s have passed (nothing from a
  // closed descriptor).
  static std::string read_up_to(int fd, size_t size = std::string::npos) {
    std::string out;
    if (fd < 0) return out;
    auto end = std::chrono::steady_clock::now() + 20s;
    while (out.size() < size && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, size - out.size()));
      if (n <= 0) break;
      out.append(chunk, static_cast<size_t>(n));
    }
    return out;
  }

  UniqueFd client_in_, client_out_, diagnostics_, shell_;
  std::future<int> code_;
  std::thread thread_;
};

// The lines of a text, sorted (answers come in no particular order).
std::vector<std::string> sorted_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(Relay, PassesLinesOnWithOneLineFeedAndDropsBlankClientLines) {
  RelayRun relay;
  // White space only from the client (the empty line, tabs, U+00A0, U+3000) is dropped; every
  // other line goes as it was read, its CR LF made LF, its own spaces and inner CRs kept.
  relay.client_sends("\n \t\r\n\xC2\xA0\n\xE3\x80\x80\n");
  relay.client_sends("  {\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}  \r\n");
  relay.client_sends("not json\rat all\n[1,2]\n");
  const std::string forwarded =
      "  {\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}  \n"
      "not json\rat all\n[1,2]\n";
  EXPECT_EQ(relay.shell_got(forwarded.size()), forwarded);

  // From the shell nothing is dropped: empty and blank lines go to the client too.
  relay.shell_sends("\n\xC2\xA0\n{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\r\n");
  const std::string answered = "\n\xC2\xA0\n{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n";
  EXPECT_EQ(relay.client_got(answered.size()), answered);

  // A last line without a line feed is passed on with one, and then the input's end ends the
  // relay: the request it carried is not answered by the relay.
  relay.client_sends(R"({"jsonrpc":"2.0","id":2,"method":"tools/call"})");
  relay.client_closes_input();
  EXPECT_EQ(relay.exit_code(), 0);
  EXPECT_EQ(relay.shell_rest(), "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\"}\n");
  EXPECT_EQ(relay.client_rest(), "");
  EXPECT_EQ(relay.diagnostics(), "");
}

// Each way in which one side ends, with two requests pending (a tool call and an initialize).
TEST(Relay, EndsAsEachSideEndsAndAnswersPendingRequestsWhenTheShellGoes) {
  enum class End {
    input_closed,
    input_not_utf8,
    shell_closed,
    shell_not_utf8,
    shell_not_reading,
    output_closed
  };
  struct Case {
    End end;
    int code;
    std::string_view reason;  // empty: pending requests are not answered
    bool diagnostic;
  } cases[] = {
      {End::input_closed, 0, "", false},
      {End::input_not_utf8, 0, "", false},
      {End::shell_closed, 0, kShellEnded, true},
      {End::shell_not_utf8, 0, kShellEnded, true},
      {End::shell_not_reading, 1, kConnectionLost, false},
      {End::output_closed, 0, "", false},
  };
  const std::string requests =
      "{\"jsonrpc\":\"2.0\",\"id\":\"call-1\",\"method\":\"tools/call\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"initialize\"}\n";
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.end));
    RelayRun relay;
    relay.client_sends(requests);
    ASSERT_EQ(relay.shell_got(requests.size()), requests);
    switch (c.end) {
      case End::input_closed:
        relay.client_closes_input();
        break;
      case End::input_not_utf8:
        relay.client_sends("{\"id\":3,\"method\":\"ping\",\"x\":\"\xFF\"}\n");
        break;
      case End::shell_closed:
        relay.shell_closes();
        break;
      case End::shell_not_utf8:
        relay.shell_sends("{\"id\":2,\"result\":\"\xC0\xAF\"}\n");
        break;
      case End::shell_not_reading:
        relay.shell_stops_reading();
        relay.client_sends("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\n");
        break;
      case End::output_closed:
        relay.client_closes_output();
        relay.shell_sends("{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n");
        break;
    }
    EXPECT_EQ(relay.exit_code(), c.code);
    std::vector<std::string> answers;
    if (!c.reason.empty()) {
      answers.push_back(error_answer("\"call-1\"", "tools/call", c.reason));
      answers.push_back(error_answer("2", "initialize", c.reason));
      // The request whose write failed was recorded before, so it is answered too.
      if (c.end == End::shell_not_reading) answers.push_back(error_answer("3", "ping", c.reason));
      for (auto &a : answers) a.pop_back();
      std::sort(answers.begin(), answers.end());
    }
    if (c.end != End::output_closed) {
      EXPECT_EQ(sorted_lines(relay.client_rest()), answers);
    }
    EXPECT_EQ(relay.diagnostics(), c.diagnostic ? kShellEndedLine : "");
    if (c.end == End::input_not_utf8) {
      EXPECT_EQ(relay.shell_rest(), "");  // not passed on
    }
  }
}

TEST(Relay, AnsweredRequestsAreNotAnsweredAgainWhenTheShellGoes) {
  RelayRun relay;
  const std::string requests =
      "{\"id\":1,\"method\":\"tools/call\"}\n{\"id\":null,\"method\":\"tools/list\"}\n";
  relay.client_sends(requests);
  ASSERT_EQ(relay.shell_got(requests.size()), requests);
  const std::string answers = "{\"id\":null,\"result\":{}}\n{\"id\":1,\"method\":\"x\"}\n";
  relay.shell_sends(answers);  // the second is a request of the shell: it answers nothing
  ASSERT_EQ(relay.client_got(answers.size()), answers);
  relay.shell_closes();
  EXPECT_EQ(relay.exit_code(), 0);
  std::string only = error_answer("1", "tools/call", kShellEnded);
  EXPECT_EQ(relay.client_rest(), only);
  EXPECT_EQ(relay.diagnostics(), kShellEndedLine);
}

TEST(Relay, ShellEndingWithNothingPendingStillWritesItsDiagnostic) {
  RelayRun relay;
  relay.shell_sends("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}");
  relay.shell_closes();
  EXPECT_EQ(relay.exit_code(), 0);
  // The shell's last line without a line feed is passed on with one.
  EXPECT_EQ(relay.client_rest(),
            "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}\n");
  EXPECT_EQ(relay.diagnostics(), kShellEndedLine);
}

}  // namespace
}  // namespace quelt::mcp
