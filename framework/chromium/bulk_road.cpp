#include "framework/chromium/bulk_road.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/unique_fd.hpp"
#include "framework/chromium/binding_road.hpp"

namespace quelt::framework::chromium {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char *kTarget = "quelt_framework::chromium";
constexpr std::size_t kMaxHead = 16u << 10;
constexpr std::size_t kSecretBytes = 16, kIdBytes = 16;

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.pop_back();
  return hex;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Request {
  std::string method, path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> header(std::string_view name) const {
    for (const auto &[n, v] : headers)
      if (same_name(n, name)) return v;
    return std::nullopt;
  }
};

// Reads the request line and header lines of `head` (without the blank line).
std::optional<Request> read_head(std::string_view head) {
  Request r;
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  auto sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1 || line.substr(sp2 + 1) != "HTTP/1.1")
    return std::nullopt;
  r.method = line.substr(0, sp1);
  r.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 2);
    line_end = head.find("\r\n");
    line = head.substr(0, line_end);
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    if (r.headers.size() >= 64) return std::nullopt;
    r.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
  }
  return r;
}

struct Pending {
  bool upload = true;
  std::string window, origin;
  std::size_t max_length = 0;
  bool base64 = false;  // the body's bytes stand for a Base64 text: they may come in pieces
  BulkRoad::BodySink sink;
  // An answer: its text, or (`bytes_answer`) the bytes whose Base64 text it is.
  std::string text;
  Bytes bytes;
  bool bytes_answer = false;
  Clock::time_point expires;

  // The answer's text, given away.
  std::string take_text() { return bytes_answer ? base64_encode(bytes) : std::move(text); }
};

struct Connection {
  UniqueFd fd;
  std::thread thread;
  std::atomic<bool> done{false};
};

}  // namespace

struct BulkRoad::State {
  BulkLimits limits;
  UniqueFd listener, wake;
  std::uint16_t port = 0;
  std::string secret;
  mutable std::mutex mutex;
  std::map<std::string, Pending> pending;
  std::list<Connection> connections;
  bool stopping = false;
  std::atomic<std::size_t> served{0};
  // close_after_next_body: 0, or 1 (before the body goes to its call) or 2 (after).
  std::atomic<int> close_next{0};
  std::thread acceptor;

  void expire(Clock::time_point now) {
    std::erase_if(pending, [now](const auto &p) { return p.second.expires <= now; });
  }
  // Keeps `entry` under a new id; a refused entry is left as it was.
  Result<std::string> add(Pending &entry) {
    std::lock_guard lock(mutex);
    const auto now = Clock::now();
    expire(now);
    const auto of_window = std::count_if(pending.begin(), pending.end(), [&](const auto &p) {
      return p.second.window == entry.window;
    });
    if (pending.size() >= limits.max_pending ||
        static_cast<std::size_t>(of_window) >= limits.max_pending_per_window)
      return make_error("too many bulk bodies are pending");
    entry.expires = now + limits.pending_life;
    std::string id = random_hex(kIdBytes);
    pending.emplace(id, std::move(entry));
    return id;
  }

  void accept_loop();
  void serve(Connection &connection);
  // The uploads of one page on a WebSocket connection, after its handshake.
  void serve_socket(int fd, const std::string &origin, std::string &buffer);
};

namespace {

// Waits until `fd` is ready for `events` or the idle time has passed.
bool wait_ready(int fd, short events, std::chrono::milliseconds idle) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, static_cast<int>(idle.count()));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool send_all(int fd, const char *data, std::size_t size, std::chrono::milliseconds idle) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLOUT, idle))
      continue;
    return false;
  }
  return true;
}

// Receives what is there (at most `size` bytes), waiting at most the idle time: 0 at the end
// of the stream or when nothing came in time.
std::size_t receive(int fd, char *into, std::size_t size, std::chrono::milliseconds idle) {
  for (;;) {
    ssize_t n = ::recv(fd, into, size, MSG_DONTWAIT);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLIN, idle)) continue;
    return 0;
  }
}

std::string response_head(int status, const char *reason, std::size_t length,
                          const std::string &allow_origin, const std::string &extra = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  out += "Content-Length: " + std::to_string(length) + "\r\nCache-Control: no-store\r\n";
  if (!allow_origin.empty())
    out += "Access-Control-Allow-Origin: " + allow_origin + "\r\nVary: Origin\r\n";
  if (status >= 400) out += "Connection: close\r\n";
  out += extra;
  out += "\r\n";
  return out;
}

// The handshake answer's Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string websocket_accept(std::string_view key) {
  std::string text(key);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
  return base64_encode(ByteView(digest, sizeof digest));
}

// Whether a comma-separated header value names `token` (compared in constant time, as it
// holds the secret).
bool names_protocol(std::string_view list, std::string_view token) {
  bool found = false;
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view item = trim(list.substr(0, comma));
    if (item.size() == token.size() && sodium_memcmp(item.data(), token.data(), token.size()) == 0)
      found = true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return found;
}

bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    auto comma = list.find(',');
    if (same_name(trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Undoes a client frame's mask on `size` bytes, eight at a time.
void unmask(std::uint8_t *data, std::size_t size, const std::uint8_t key[4]) {
  std::uint8_t eight[8] = {key[0], key[1], key[2], key[3], key[0], key[1], key[2], key[3]};
  std::uint64_t k;
  std::memcpy(&k, eight, 8);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, data + i, 8);
    v ^= k;
    std::memcpy(data + i, &v, 8);
  }
  for (; i < size; ++i) data[i] ^= key[i & 3];
}

// The head of one unmasked server frame of `size` bytes.
std::string server_frame_head(std::uint8_t opcode, std::size_t size) {
  std::string out;
  out += static_cast<char>(0x80 | opcode);
  if (size < 126) {
    out += static_cast<char>(size);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
  }
  return out;
}

// One unmasked server frame (text, pong or close) with a small payload.
std::string server_frame(std::uint8_t opcode, std::string_view payload) {
  return server_frame_head(opcode, payload.size()) + std::string(payload);
}

}  // namespace

void BulkRoad::State::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    int n = ::poll(fds, 2, 1000);
    std::lock_guard lock(mutex);
    if (stopping) return;
    expire(Clock::now());
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done) {
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (connections.size() >= limits.max_connections) {
      ::close(fd);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Connection &c = connections.emplace_back();
    c.fd.reset(fd);
    c.thread = std::thread([this, &c] {
      serve(c);
      ::shutdown(c.fd.get(), SHUT_RDWR);
      c.done = true;
    });
  }
}

void BulkRoad::State::serve(Connection &connection) {
  const int fd = connection.fd.get();
  const auto idle = limits.idle;
  std::string buffer;
  char chunk[16384];
  for (;;) {
    // The head: up to the blank line, bounded.
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHead) return;
      std::size_t n = receive(fd, chunk, sizeof chunk, idle);
      if (n == 0) return;
      buffer.append(chunk, n);
    }
    auto request = read_head(std::string_view(buffer).substr(0, end));
    buffer.erase(0, end + 4);
    auto refuse = [&](int status, const char *reason) {
      const std::string head = response_head(status, reason, 0, {});
      send_all(fd, head.data(), head.size(), idle);
    };
    if (!request) return refuse(400, "Bad Request");
    const auto origin = request->header("Origin");
    if (request->header("Transfer-Encoding")) return refuse(400, "Bad Request");

    if (request->method == "GET" && request->path == "/socket") {
      // A page's WebSocket for bodies and answers: the secret comes as the subprotocol the page
      // names (a WebSocket cannot carry other headers), the Origin must be one with an id
      // pending.
      const auto upgrade = request->header("Upgrade");
      const auto connection_header = request->header("Connection");
      const auto key = request->header("Sec-WebSocket-Key");
      const auto version = request->header("Sec-WebSocket-Version");
      const auto protocols = request->header("Sec-WebSocket-Protocol");
      if (!upgrade || !same_name(*upgrade, "websocket") || !connection_header ||
          !has_token(*connection_header, "upgrade") || !key || key->size() != 24 || !version ||
          *version != "13")
        return refuse(400, "Bad Request");
      const std::string protocol = std::string(kBulkProtocolPrefix) + secret;
      if (!protocols || !names_protocol(*protocols, protocol) || !origin)
        return refuse(403, "Forbidden");
      bool known = false;
      {
        std::lock_guard lock(mutex);
        expire(Clock::now());
        known = std::any_of(pending.begin(), pending.end(),
                            [&](const auto &p) { return p.second.origin == *origin; });
      }
      if (!known) return refuse(403, "Forbidden");
      const std::string head =
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
          "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
          websocket_accept(*key) + "\r\nSec-WebSocket-Protocol: " + protocol + "\r\n\r\n";
      if (!send_all(fd, head.data(), head.size(), idle)) return;
      return serve_socket(fd, *origin, buffer);
    }

    if (request->method == "OPTIONS") {
      // The browser asks before the first request with the custom header; the answer names
      // only the origin of a document that has an id pending.
      bool known = false;
      if (origin) {
        std::lock_guard lock(mutex);
        known = std::any_of(pending.begin(), pending.end(),
                            [&](const auto &p) { return p.second.origin == *origin; });
      }
      if (!known) return refuse(403, "Forbidden");
      std::string extra =
          "Access-Control-Allow-Methods: GET, POST\r\n"
          "Access-Control-Allow-Headers: " +
          std::string(kBulkHeader) + "\r\nAccess-Control-Max-Age: 7200\r\n";
      if (request->header("Access-Control-Request-Private-Network"))
        extra += "Access-Control-Allow-Private-Network: true\r\n";
      const std::string head = response_head(204, "No Content", 0, *origin, extra);
      if (!send_all(fd, head.data(), head.size(), idle)) return;
      continue;
    }

    // secret:id, the secret compared in constant time.
    const auto credential = request->header(kBulkHeader);
    if (!credential || credential->size() != 2 * kSecretBytes + 1 + 2 * kIdBytes ||
        (*credential)[2 * kSecretBytes] != ':' ||
        sodium_memcmp(credential->data(), secret.data(), secret.size()) != 0)
      return refuse(403, "Forbidden");
    const std::string id = credential->substr(2 * kSecretBytes + 1);
    const bool upload = request->method == "POST" && request->path == "/in";
    const bool download = request->method == "GET" && request->path == "/out";
    if (!upload && !download) return refuse(404, "Not Found");
    if (!origin) return refuse(403, "Forbidden");

    std::optional<std::size_t> length;
    if (auto text = request->header("Content-Length")) {
      std::size_t n = 0;
      auto [e, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
      if (ec != std::errc() || e != text->data() + text->size()) return refuse(400, "Bad Request");
      length = n;
    }
    Pending entry;
    {
      // An id is taken once, by a request of its kind from its document's origin.
      std::lock_guard lock(mutex);
      expire(Clock::now());
      auto it = pending.find(id);
      if (it == pending.end() || it->second.upload != upload) return refuse(404, "Not Found");
      if (it->second.origin != *origin) return refuse(403, "Forbidden");
      entry = std::move(it->second);
      pending.erase(it);
    }
    // A body other than the one announced uses the id up: the page sends it on the binding
    // road instead, so it can never arrive twice.
    if (upload && (!length || *length > entry.max_length)) return refuse(413, "Content Too Large");

    if (download) {
      ++served;
      const std::string text = entry.take_text();
      const std::string head = response_head(200, "OK", text.size(), *origin,
                                             "Content-Type: text/plain; charset=utf-8\r\n");
      if (!send_all(fd, head.data(), head.size(), idle) ||
          !send_all(fd, text.data(), text.size(), idle))
        return;
      continue;
    }
    Bytes body(*length);
    std::size_t have = std::min(buffer.size(), body.size());
    std::memcpy(body.data(), buffer.data(), have);
    buffer.erase(0, have);
    while (have < body.size()) {
      std::size_t n =
          receive(fd, reinterpret_cast<char *>(body.data()) + have, body.size() - have, idle);
      if (n == 0) return;  // the call never runs
      have += n;
    }
    ++served;
    entry.sink(std::move(body));
    const std::string head = response_head(204, "No Content", 0, *origin);
    if (!send_all(fd, head.data(), head.size(), idle)) return;
  }
}

void BulkRoad::State::serve_socket(int fd, const std::string &origin, std::string &buffer) {
  const auto idle = limits.idle;
  // Takes `size` bytes, first from what is read already, then from the socket.
  auto take = [&](std::uint8_t *into, std::size_t size) {
    const std::size_t have = std::min(buffer.size(), size);
    std::memcpy(into, buffer.data(), have);
    buffer.erase(0, have);
    for (std::size_t at = have; at < size;) {
      const std::size_t n = receive(fd, reinterpret_cast<char *>(into) + at, size - at, idle);
      if (n == 0) return false;
      at += n;
    }
    return true;
  };
  auto close_with = [&](std::uint16_t code) {
    const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
    const std::string frame = server_frame(0x8, std::string_view(payload, 2));
    send_all(fd, frame.data(), frame.size(), idle);
  };
  // The upload whose id came last, and its body as it arrives: in one binary message or, for the
  // bytes of a Base64 text, in several (the page decodes the next while this one travels).
  std::optional<Pending> current;
  std::string current_id;
  Bytes body;
  std::size_t arrived = 0, message_from = 0;
  bool in_body = false;  // a binary message has begun and not ended
  for (;;) {
    std::uint8_t head[2];
    if (!take(head, 2)) return;
    const bool fin = (head[0] & 0x80) != 0;
    const std::uint8_t opcode = head[0] & 0x0f;
    // No extension was agreed on, so no reserved bit may be set; a client masks every frame.
    if ((head[0] & 0x70) != 0 || (head[1] & 0x80) == 0) return close_with(1002);
    std::uint64_t length = head[1] & 0x7f;
    if (length == 126 || length == 127) {
      std::uint8_t more[8];
      const std::size_t n = length == 126 ? 2 : 8;
      if (!take(more, n)) return;
      length = 0;
      for (std::size_t i = 0; i < n; ++i) length = (length << 8) | more[i];
    }
    std::uint8_t mask[4];
    if (!take(mask, 4)) return;
    const bool control = (opcode & 0x8) != 0;
    if (control && (length > 125 || !fin)) return close_with(1002);
    if (opcode == 0x2 || (opcode == 0x0 && in_body)) {
      // A body: only after an id, never longer than the id's call announced. The id is used
      // up by the first byte, so a body cut short or too long never runs its call.
      if (!current || (opcode == 0x2 && in_body)) return close_with(1008);
      if (length > current->max_length - arrived) return close_with(1009);
      if (arrived == 0 && !in_body) body.reserve(current->max_length);
      if (!in_body) message_from = arrived;
      in_body = true;
      const std::size_t at = body.size();
      body.resize(at + length);
      if (!take(body.data() + at, length)) return;
      unmask(body.data() + at, length, mask);
      arrived += length;
      if (!fin) continue;
      in_body = false;
      // Every message of a Base64 text's bytes but the last holds whole groups of three bytes:
      // the page cut the text at whole groups of four characters.
      if (current->base64 && arrived < current->max_length && (arrived - message_from) % 3 != 0)
        return close_with(1007);
      if (arrived < current->max_length) continue;
      arrived = 0;
      auto sink = std::move(current->sink);
      current.reset();
      const int close = close_next.exchange(0);
      if (close == 1) return;
      ++served;
      sink(std::move(body));
      body = Bytes();
      if (close == 2) return;
      const std::string ack = server_frame(0x1, current_id);
      if (!send_all(fd, ack.data(), ack.size(), idle)) return;
      continue;
    }
    std::uint8_t small[128];
    if (!control && !(opcode == 0x1 && fin && length <= sizeof small))
      return close_with(opcode == 0x1 ? 1009 : 1002);
    if (!take(small, length)) return;
    unmask(small, length, mask);
    if (opcode == 0x9) {
      const std::string pong =
          server_frame(0xA, std::string_view(reinterpret_cast<char *>(small), length));
      if (!send_all(fd, pong.data(), pong.size(), idle)) return;
      continue;
    }
    if (opcode == 0xA) continue;
    if (opcode == 0x8) return close_with(1000);
    // A text message names the id whose body comes next, or ("?<id>") an answer to send now;
    // the id must be pending, of that kind and of this page's origin, and it is taken at once.
    if (current && !in_body && length == 1 && small[0] == '!') {
      // The page gave up on the body (it sends it on the binding road): the id stays used.
      current.reset();
      body = Bytes();
      arrived = 0;
      continue;
    }
    if (current || in_body) return close_with(1008);
    const bool answer = length > 0 && small[0] == '?';
    const std::string id(reinterpret_cast<char *>(small) + (answer ? 1 : 0),
                         length - (answer ? 1 : 0));
    Pending entry;
    {
      std::lock_guard lock(mutex);
      expire(Clock::now());
      auto it = pending.find(id);
      if (it == pending.end() || it->second.upload == answer || it->second.origin != origin)
        return close_with(1008);
      entry = std::move(it->second);
      pending.erase(it);
    }
    if (answer) {
      // Answers go as binary messages in the order they were asked for.
      ++served;
      const char *data = entry.bytes_answer ? reinterpret_cast<const char *>(entry.bytes.data())
                                            : entry.text.data();
      const std::size_t size = entry.bytes_answer ? entry.bytes.size() : entry.text.size();
      const std::string head = server_frame_head(0x2, size);
      if (!send_all(fd, head.data(), head.size(), idle) || !send_all(fd, data, size, idle)) return;
      continue;
    }
    current = std::move(entry);
    current_id = id;
  }
}

Result<std::shared_ptr<BulkRoad>> BulkRoad::start(BulkLimits limits) {
  if (sodium_init() < 0) return make_error("the bulk road has no random source");
  auto state = std::make_shared<State>();
  state->limits = limits;
  state->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!state->listener.valid())
    return make_error(std::string("bulk road: socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(state->listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(state->listener.get(), 16) != 0 ||
      ::getsockname(state->listener.get(), reinterpret_cast<sockaddr *>(&address), &size) != 0)
    return make_error(std::string("bulk road: binding 127.0.0.1: ") + std::strerror(errno));
  state->port = ntohs(address.sin_port);
  state->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state->wake.valid())
    return make_error(std::string("bulk road: eventfd: ") + std::strerror(errno));
  state->secret = random_hex(kSecretBytes);
  state->acceptor = std::thread([s = state.get()] { s->accept_loop(); });
  return std::shared_ptr<BulkRoad>(new BulkRoad(std::move(state)));
}

BulkRoad::BulkRoad(std::shared_ptr<State> state) : state_(std::move(state)) {}

BulkRoad::~BulkRoad() {
  stop();
}

void BulkRoad::stop() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
    for (auto &c : state_->connections) ::shutdown(c.fd.get(), SHUT_RDWR);
    state_->pending.clear();
  }
  std::uint64_t one = 1;
  (void)!::write(state_->wake.get(), &one, sizeof one);
  if (state_->acceptor.joinable()) state_->acceptor.join();
  for (auto &c : state_->connections)
    if (c.thread.joinable()) c.thread.join();
  state_->connections.clear();
}

std::uint16_t BulkRoad::port() const {
  return state_->port;
}
const std::string &BulkRoad::secret() const {
  return state_->secret;
}

Result<std::string> BulkRoad::expect_body(const std::string &window, const std::string &origin,
                                          std::size_t length, BodySink sink, bool base64_text) {
  if (length > state_->limits.max_body) return make_error(ipc_body_too_large_text());
  Pending entry;
  entry.upload = true;
  entry.window = window;
  entry.origin = origin;
  entry.max_length = length;
  entry.base64 = base64_text;
  entry.sink = std::move(sink);
  return state_->add(entry);
}

Result<std::string> BulkRoad::offer(const std::string &window, const std::string &origin,
                                    std::string &&text) {
  Pending entry;
  entry.upload = false;
  entry.window = window;
  entry.origin = origin;
  entry.text = std::move(text);
  auto id = state_->add(entry);
  if (!id.ok()) text = std::move(entry.text);
  return id;
}

Result<std::string> BulkRoad::offer_bytes(const std::string &window, const std::string &origin,
                                          Bytes &&bytes) {
  Pending entry;
  entry.upload = false;
  entry.window = window;
  entry.origin = origin;
  entry.bytes = std::move(bytes);
  entry.bytes_answer = true;
  auto id = state_->add(entry);
  if (!id.ok()) bytes = std::move(entry.bytes);
  return id;
}

std::optional<std::string> BulkRoad::withdraw(const std::string &window, const std::string &id) {
  Pending entry;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->pending.find(id);
    if (it == state_->pending.end() || it->second.upload || it->second.window != window)
      return std::nullopt;
    entry = std::move(it->second);
    state_->pending.erase(it);
  }
  return entry.take_text();
}

std::size_t BulkRoad::served() const {
  return state_->served;
}

void BulkRoad::close_after_next_body(bool deliver) {
  state_->close_next = deliver ? 2 : 1;
}

std::size_t BulkRoad::pending() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending.size();
}

}  // namespace quelt::framework::chromium
