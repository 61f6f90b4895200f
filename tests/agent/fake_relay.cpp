// A stand-in for quelt-mcp in tests: connects to the agent socket given as the first argument
// and copies standard input to the socket and the socket to standard output until either side
// ends. With a second argument "wait", it first waits for one line on standard input (so that
// a test can look at the process before it connects). With "flood <bytes> <line bytes>", it
// first sends a ping and waits for its answer, so the shell is known to be reading the
// connection (which it does once it has identified the client); it then writes that many bytes
// of requests for an unknown method (whose error answer repeats the method's long name) and
// never reads the socket; it prints how many bytes the socket took, once all went or once the
// socket took nothing for 10 s, and waits for the socket to be shut.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

bool write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  ::signal(SIGPIPE, SIG_IGN);  // a closed socket or output ends the relay through its error
  if (argc > 2 && std::string(argv[2]) == "wait") {
    char c = 0;
    while (::read(0, &c, 1) == 1 && c != '\n') {
    }
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return 1;
  char buf[65536];
  if (argc > 4 && std::string(argv[2]) == "flood") {
    const size_t total = std::stoul(argv[3]);
    static const char kPing[] = "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"ping\"}\n";
    if (!write_all(fd, kPing, sizeof kPing - 1)) return 1;
    for (char c = 0; c != '\n';)
      if (::read(fd, &c, 1) != 1) return 1;
    std::string line = R"({"jsonrpc":"2.0","id":1,"method":")";
    line += std::string(std::stoul(argv[4]), 'm') + "\"}\n";
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    size_t sent = 0, at = 0;
    while (sent < total) {
      pollfd out{fd, POLLOUT, 0};
      if (::poll(&out, 1, 10000) <= 0) break;
      ssize_t n = ::write(fd, line.data() + at, line.size() - at);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
      at = (at + static_cast<size_t>(n)) % line.size();
    }
    std::string report = std::to_string(sent) + "\n";
    write_all(1, report.data(), report.size());
    // Then reads until the shell ends the connection.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    return 0;
  }
  pollfd fds[2] = {{0, POLLIN, 0}, {fd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) return 1;
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) {
        ::shutdown(fd, SHUT_WR);
        fds[0].fd = -1;
      } else if (!write_all(fd, buf, static_cast<size_t>(n))) {
        return 0;
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return 0;
      if (!write_all(1, buf, static_cast<size_t>(n))) return 0;
    }
  }
}
