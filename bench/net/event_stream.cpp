/*
 * Generates a numbered event stream, serves it over loopback HTTP and checks received pieces of it
 * at any offset. event_byte defines the format for both sides, so the sender and the check cannot
 * drift apart. The server keeps its listener, threads and counter in a heap-allocated State that
 * its threads reach by pointer. An acceptor thread starts one thread per connection, and the
 * destructor joins them all before it frees that State.
 */
#include "event_stream.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace quelt::bench {

namespace {

// The expected byte at offset `r` of event `i`.
char event_byte(std::size_t i, std::size_t r) {
  static const char kStart[] = "data: ";
  if (r < 6) return kStart[r];
  if (r < 14) {
    // Offset 13 holds the lowest digit and each step to the left divides once more: for event 42,
    // offset 13 gives 2, offset 12 gives 4 and the others 0.
    std::size_t digit = i;
    for (std::size_t k = 13; k > r; --k) digit /= 10;
    return static_cast<char>('0' + digit % 10);
  }
  // The last two bytes are newlines: the first ends the data line, the second is the empty line
  // that ends the event.
  return r + 2 >= kEventBytes ? '\n' : 'x';
}

}  // namespace

bool send_all(int fd, const char *data, std::size_t size) {
  while (size > 0) {
    // A send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would end the program.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string stream_event(std::size_t i) {
  std::string event(kEventBytes, 'x');
  for (std::size_t r = 0; r < 14; ++r) event[r] = event_byte(i, r);
  event[kEventBytes - 2] = event[kEventBytes - 1] = '\n';
  return event;
}

bool check_stream_piece(const std::uint8_t *data, std::size_t size, std::size_t at) {
  const std::size_t end = at + size;
  for (std::size_t i = at / kEventBytes; i * kEventBytes < end; ++i) {
    const std::size_t base = i * kEventBytes;
    // Samples the start, the number, one byte in the middle and the end, which keeps the check
    // cheap next to the transfer being timed. A piece of 10 bytes at 65530 is compared at 65534
    // and 65535 of event 0 and at offsets 0 to 3 of event 1. An empty piece passes.
    for (std::size_t r : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 32768, 65534, 65535}) {
      const std::size_t pos = base + r;
      if (pos >= at && pos < end && data[pos - at] != static_cast<std::uint8_t>(event_byte(i, r)))
        return false;
    }
  }
  return true;
}

Listener::Listener() {
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 lets the system choose, so getsockname has to come after bind to learn the port.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    std::fprintf(stderr, "net_bench: cannot listen on 127.0.0.1\n");
    std::exit(1);
  }
  port = ntohs(addr.sin_port);
}

Listener::~Listener() {
  ::close(fd);
}

struct EventStreamServer::State {
  Listener listener;
  std::size_t mib = 0;
  std::thread acceptor;
  // Guards connections while the acceptor adds to it; the destructor reads it without the lock,
  // after the acceptor has been joined.
  std::mutex m;
  std::vector<std::thread> connections;
  std::atomic<int> completed{0};

  void serve(int client) {
    char buffer[4096];
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string response_head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: "
        "chunked\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    char size_line[32];
    // 65536 is 10000 in hexadecimal, so the size line has 7 characters and the event's digits lie
    // at 13 to 20 of the chunk.
    const int size_length = std::snprintf(size_line, sizeof size_line, "%zx\r\n", kEventBytes);
    std::string chunk =
        std::string(size_line, static_cast<std::size_t>(size_length)) + stream_event(0) + "\r\n";
    bool ok = send_all(client, response_head.data(), response_head.size());
    for (std::size_t i = 0; ok && i < mib * (std::size_t{1} << 20) / kEventBytes; ++i) {
      // Only the number differs between events, so one chunk is reused and its eight digits
      // rewritten; each MiB makes 16 events.
      for (std::size_t r = 6; r < 14; ++r)
        chunk[static_cast<std::size_t>(size_length) + r] = event_byte(i, r);
      ok = send_all(client, chunk.data(), chunk.size());
    }
    if (ok) ok = send_all(client, "0\r\n\r\n", 5);
    if (ok) ++completed;
    ::shutdown(client, SHUT_WR);
    // Reads until the client closes, because closing with unread input can reset the connection
    // and lose the end of the response.
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(client);
  }
};

EventStreamServer::EventStreamServer(std::size_t mib) : state_(new State) {
  state_->mib = mib;
  state_->acceptor = std::thread([s = state_] {
    for (;;) {
      const int client = ::accept(s->listener.fd, nullptr, nullptr);
      if (client < 0) return;
      std::lock_guard lock(s->m);
      s->connections.emplace_back([s, client] { s->serve(client); });
    }
  });
}

// The order matters: the shutdown wakes the blocked accept, and joining the acceptor means that no
// connection is added during the loop. The connection threads use the State, so it is deleted
// last. This waits until each client has closed its side.
EventStreamServer::~EventStreamServer() {
  ::shutdown(state_->listener.fd, SHUT_RDWR);
  state_->acceptor.join();
  for (auto &t : state_->connections) t.join();
  delete state_;
}

std::string EventStreamServer::url() const {
  return "http://127.0.0.1:" + std::to_string(state_->listener.port) + "/events";
}

int EventStreamServer::completed() const {
  return state_->completed.load();
}

}  // namespace quelt::bench
