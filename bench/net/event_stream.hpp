// The event stream that net_bench serves: events of 64 KiB, event i being "data: ", i as eight
// digits, 'x' up to two bytes before its end, and an empty line. Both readers (the bodies of the
// commands, and the page) check every event's start, number and end on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quelt::bench {

inline constexpr std::size_t kEventBytes = 65536;

// A listening socket on 127.0.0.1 with a port of the system's choice; the program ends when
// there is none.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  Listener();
  ~Listener();
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;
};

// Event `i`, whole.
std::string stream_event(std::size_t i);

// Serves, on every connection accepted from `listener` until it is shut down, an event-stream
// response (chunked, one chunk per event) of `mib` MiB; each connection on a thread of its own.
// A client that goes away early (the page's own fetch, refused by its CORS check) just ends its
// connection.
class EventStreamServer {
 public:
  explicit EventStreamServer(std::size_t mib);
  ~EventStreamServer();
  EventStreamServer(const EventStreamServer &) = delete;
  EventStreamServer &operator=(const EventStreamServer &) = delete;

  std::string url() const;
  // Responses served to the end.
  int completed() const;

  struct State;

 private:
  State *state_;
};

// Sends all of `data` on a socket; false when the peer went away.
bool send_all(int fd, const char *data, std::size_t size);

// Checks the bytes of a piece that starts `at` bytes into the stream: false at the first byte
// that is not the stream's.
bool check_stream_piece(const std::uint8_t *data, std::size_t size, std::size_t at);

}  // namespace quelt::bench
