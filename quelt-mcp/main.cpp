// quelt-mcp: the program that an agent client starts as its MCP server. It connects to the
// agent socket of quelt-desktop (starting quelt-desktop from its own folder when nobody serves
// the socket, and waiting up to 45 s for it) and relays newline-delimited JSON-RPC between its
// standard input and output and the socket until one side ends.
//
// Usage: quelt-mcp            (MCP on standard input and output)
//        quelt-mcp --version  (prints "quelt-mcp 0.1.0")
// Exit codes: 0 (version, end of the relay), 1 (fatal error, or a failed write to the shell).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "platform/child_process.hpp"
#include "quelt-mcp/agent_connection.hpp"
#include "quelt-mcp/desktop_start.hpp"
#include "quelt-mcp/diagnostics.hpp"
#include "quelt-mcp/relay.hpp"

namespace {

using namespace quelt;
using namespace std::chrono_literals;

// How long a started shell gets to accept the connection, and the pause between attempts.
constexpr auto kConnectDeadline = 45s;
constexpr auto kConnectPause = 300ms;

[[noreturn]] void exit_with_error(std::string_view message) {
  mcp::log_line(message);
  ::_exit(1);
}

// A standard stream that the client left closed is opened on /dev/null, so that no descriptor
// this program opens later (the socket) ever takes its number.
void fill_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) ::close(opened);
    }
  }
}

// The connected socket: the shell's when it runs, else a shell started from this folder.
UniqueFd connect_or_start_shell() {
  auto connected = mcp::connect_agent();
  if (connected.ok()) return std::move(connected).value();

  auto folder = mcp::own_folder();
  if (!folder.ok()) exit_with_error(folder.error());
  auto program = mcp::find_desktop_program(*folder);
  if (!program.ok()) exit_with_error(program.error());
  mcp::log_line("starting " + program->string());
  if (Status started = platform::start_detached(*program); !started.ok())
    exit_with_error("starting " + program->string() + " failed: " + started.error());

  const auto deadline = std::chrono::steady_clock::now() + kConnectDeadline;
  std::string latest;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline)
      exit_with_error("Quelt Desktop did not accept the connection (" + latest +
                      "). Is agent access possible in this version of Quelt?");
    std::this_thread::sleep_for(kConnectPause);
    connected = mcp::connect_agent();
    if (connected.ok()) return std::move(connected).value();
    latest = connected.error();
  }
}

}  // namespace

int main(int argc, char **argv) {
  // A reader that went away shows as a failed write, whose ending the relay decides.
  ::signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    return mcp::write_all(1, "quelt-mcp 0.1.0\n") ? 0 : 1;
  }
  fill_standard_streams();
  UniqueFd socket = connect_or_start_shell();
  const int code = mcp::relay_messages({.input = 0, .output = 1, .socket = socket.get()});
  // At once, also while the client's side still has unread input.
  ::_exit(code);
}
