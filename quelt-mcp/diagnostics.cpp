/*
 * Writes a whole run of bytes to a descriptor that may be non-blocking, and sends the prefixed
 * diagnostic lines through that same loop.
 */
#include "quelt-mcp/diagnostics.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quelt::mcp {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor that the client left non-blocking: wait until it takes more.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (n <= 0) return false;
    // A write may take only part: when 3 of 10 bytes went out, the loop goes on with the other 7.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void log_line(std::string_view message, int fd) {
  std::string line = "[quelt-mcp] ";
  line.append(message);
  line.push_back('\n');
  (void)write_all(fd, line);
}

}  // namespace quelt::mcp
