#include "quelt-mcp/relay.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>

#include "base/white_space.hpp"
#include "quelt-mcp/diagnostics.hpp"
#include "quelt-mcp/line_splitter.hpp"
#include "quelt-mcp/pending_requests.hpp"

namespace quelt::mcp {

namespace {

// Both streams are read through buffers of this size.
constexpr std::size_t kReadChunk = 8192;

enum class Side { input, socket };

class Relay {
 public:
  explicit Relay(const RelayStreams &streams) : streams_(streams) {}

  int run() {
    for (;;) {
      if (auto code = pass()) return *code;
    }
  }

 private:
  // One pass: a line that is already buffered, else one read. An exit code when the relay
  // ended. The sides take turns, so that neither starves the other.
  std::optional<int> pass() {
    const Side first = input_first_ ? Side::input : Side::socket;
    const Side second = input_first_ ? Side::socket : Side::input;
    for (Side side : {first, second}) {
      SplitLine line = splitter(side).next();
      if (line.kind == SplitLine::Kind::none) continue;
      input_first_ = side != Side::input;
      if (line.kind == SplitLine::Kind::invalid) return ended(side);
      return handle(side, std::move(line.text));
    }
    auto ready = wait_readable();
    if (!ready) return ended(Side::socket);
    const int fd = *ready == Side::input ? streams_.input : streams_.socket;
    const ssize_t n = ::read(fd, chunk_.data(), chunk_.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
    if (n > 0) {
      splitter(*ready).push(std::string_view(chunk_.data(), static_cast<std::size_t>(n)));
      return std::nullopt;
    }
    // The end of one side: what it sent after its last line feed is its last line.
    SplitLine last = splitter(*ready).finish();
    if (last.kind == SplitLine::Kind::line) {
      if (auto code = handle(*ready, std::move(last.text))) return code;
    }
    return ended(*ready);
  }

  LineSplitter &splitter(Side side) { return side == Side::input ? input_ : socket_; }

  // Waits until one side has bytes (or its end) to read; nothing when waiting fails.
  std::optional<Side> wait_readable() {
    for (;;) {
      pollfd fds[2] = {{streams_.input, POLLIN, 0}, {streams_.socket, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      const bool input = fds[0].revents != 0, socket = fds[1].revents != 0;
      if (input && (input_first_ || !socket)) return Side::input;
      if (socket) return Side::socket;
    }
  }

  // Passes one line on; an exit code when that ended the relay.
  std::optional<int> handle(Side side, std::string line) {
    if (side == Side::input) {
      if (is_blank_text(line)) return std::nullopt;
      pending_.note_request(line);
      line.push_back('\n');
      if (!write_all(streams_.socket, line)) {
        answer_pending(kConnectionLost);
        return 1;
      }
      return std::nullopt;
    }
    pending_.note_answer(line);
    line.push_back('\n');
    if (!write_all(streams_.output, line)) return 0;
    return std::nullopt;
  }

  int ended(Side side) {
    if (side == Side::input) return 0;
    answer_pending(kShellEnded);
    log_line(
        "Quelt ended the connection (disconnected by the user, agent access switched off, or "
        "Quelt quit)",
        streams_.diagnostics);
    return 0;
  }

  // Every pending request gets the relay's own error answer; failed writes are passed over.
  void answer_pending(std::string_view reason) {
    for (const auto &answer : pending_.take_error_answers(reason))
      (void)write_all(streams_.output, answer);
  }

  RelayStreams streams_;
  LineSplitter input_;
  LineSplitter socket_;
  PendingRequests pending_;
  std::array<char, kReadChunk> chunk_{};
  bool input_first_ = true;
};

}  // namespace

int relay_messages(const RelayStreams &streams) {
  return Relay(streams).run();
}

}  // namespace quelt::mcp
