// The bulk road's listener as any other client on the machine sees it: only a request with the
// secret, the calling document's origin and an id handed out for one call gets anything; an id
// is used once; sizes, pending ids and idle connections are bounded.
#include "framework/chromium/bulk_road.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/unique_fd.hpp"
#include "framework/chromium/page_ipc_script.hpp"

namespace quelt::framework::chromium {
namespace {

using namespace std::chrono_literals;
constexpr const char *kOrigin = "http://quelt.localhost";

UniqueFd connect_to(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  return fd;
}

// Everything the listener sends until it closes the connection or 60 s have passed.
std::string read_to_end(int fd) {
  std::string out;
  char buffer[65536];
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ADD_FAILURE() << "the listener did not close the connection";
  return out;
}

struct Reply {
  int status = 0;
  std::string head, body;
};

// One request on a connection of its own; the connection is closed for writing after it, so
// the listener closes it once it has answered.
Reply request(std::uint16_t port, const std::string &method, const std::string &path,
              const std::vector<std::string> &headers, const std::string &body = {}) {
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto &h : headers) text += h + "\r\n";
  if (method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n" + body;
  UniqueFd fd = connect_to(port);
  EXPECT_EQ(::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(text.size()));
  ::shutdown(fd.get(), SHUT_WR);
  std::string all = read_to_end(fd.get());
  Reply r;
  if (all.rfind("HTTP/1.1 ", 0) == 0) r.status = std::atoi(all.c_str() + 9);
  auto end = all.find("\r\n\r\n");
  r.head = all.substr(0, end);
  if (end != std::string::npos) r.body = all.substr(end + 4);
  return r;
}

std::string key(const BulkRoad &road, const std::string &id) {
  return std::string(kBulkHeader) + ": " + road.secret() + ":" + id;
}

struct Received {
  std::mutex mutex;
  std::vector<Bytes> bodies;
  BulkRoad::BodySink sink() {
    return [this](Bytes body) {
      std::lock_guard lock(mutex);
      bodies.push_back(std::move(body));
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return bodies.size();
  }
};

TEST(BulkRoad, OnlyTheSecretTheOriginAndAPendingIdGetABodyInOnce) {
  auto road = BulkRoad::start();
  ASSERT_TRUE(road.ok()) << road.error();
  BulkRoad &r = **road;
  EXPECT_EQ(r.secret().size(), 32u);  // 128 bits as hex
  Received received;
  const std::string body = std::string("\0\1\2\xff", 4) + std::string(100000, 'x');
  auto id = r.expect_body("main", kOrigin, body.size(), received.sink());
  ASSERT_TRUE(id.ok()) << id.error();
  const std::string origin = std::string("Origin: ") + kOrigin;
  std::string wrong_secret = r.secret();
  wrong_secret[5] = wrong_secret[5] == 'a' ? 'b' : 'a';
  const std::string guessed(32, '0');

  // Refusals keep the id pending: none of them is the caller.
  struct Case {
    const char *what;
    std::vector<std::string> headers;
    int status;
  } refused[] = {
      {"no secret", {origin}, 403},
      {"a wrong secret", {origin, std::string(kBulkHeader) + ": " + wrong_secret + ":" + *id}, 403},
      {"the secret alone", {origin, std::string(kBulkHeader) + ": " + r.secret()}, 403},
      {"no origin", {key(r, *id)}, 403},
      {"another origin", {"Origin: http://evil.example", key(r, *id)}, 403},
      {"the main origin on another port",
       {"Origin: http://quelt.localhost:8080", key(r, *id)},
       403},
      {"a guessed id", {origin, key(r, guessed)}, 404},
  };
  for (const auto &c : refused) {
    Reply reply = request(r.port(), "POST", "/in", c.headers, body);
    EXPECT_EQ(reply.status, c.status) << c.what << "\n" << reply.head;
    EXPECT_EQ(reply.head.find("Access-Control-Allow-Origin"), std::string::npos) << c.what;
  }
  EXPECT_EQ(received.count(), 0u);
  EXPECT_EQ(request(r.port(), "GET", "/out", {origin, key(r, *id)}).status, 404)
      << "an upload id is no answer";
  EXPECT_EQ(request(r.port(), "POST", "/in", {origin, key(r, *id)}, body + "!").status, 413);
  // A body larger than announced took the id (the caller gets it on the binding road instead).
  auto second = r.expect_body("main", kOrigin, body.size(), received.sink());
  ASSERT_TRUE(second.ok());
  Reply ok = request(r.port(), "POST", "/in", {origin, key(r, *second)}, body);
  EXPECT_EQ(ok.status, 204) << ok.head;
  EXPECT_NE(ok.head.find(std::string("Access-Control-Allow-Origin: ") + kOrigin),
            std::string::npos);
  ASSERT_EQ(received.count(), 1u);
  EXPECT_EQ(std::string(received.bodies[0].begin(), received.bodies[0].end()), body);
  // Replayed, the id is refused and nothing more arrives.
  EXPECT_EQ(request(r.port(), "POST", "/in", {origin, key(r, *second)}, body).status, 404);
  EXPECT_EQ(received.count(), 1u);
  EXPECT_EQ(r.pending(), 0u);
}

// WebSocket uploads: a connection of its own per call; the handshake's status and the
// connection, open after a 101.
struct Socket {
  int status = 0;
  std::string head;
  UniqueFd fd;
};

Socket open_socket(std::uint16_t port, const std::vector<std::string> &headers) {
  Socket s;
  s.fd = connect_to(port);
  std::string text = "GET /socket HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto &h : headers) text += h + "\r\n";
  text += "\r\n";
  EXPECT_EQ(::send(s.fd.get(), text.data(), text.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(text.size()));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  char c;
  while (s.head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{s.fd.get(), POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no handshake answer came";
      break;
    }
    if (::poll(&p, 1, 1000) <= 0) continue;
    if (::recv(s.fd.get(), &c, 1, 0) != 1) break;
    s.head += c;
  }
  if (s.head.rfind("HTTP/1.1 ", 0) == 0) s.status = std::atoi(s.head.c_str() + 9);
  return s;
}

// A client frame, masked as a browser masks it (or not, to show that it is refused).
std::string client_frame(std::uint8_t opcode, std::string_view payload, bool fin = true,
                         bool masked = true) {
  std::string out;
  out += static_cast<char>((fin ? 0x80 : 0) | opcode);
  const char m = masked ? static_cast<char>(0x80) : 0;
  if (payload.size() < 126) {
    out += static_cast<char>(m | static_cast<char>(payload.size()));
  } else {
    out += static_cast<char>(m | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      out += static_cast<char>((payload.size() >> shift) & 0xff);
  }
  const char key[4] = {0x11, 0x22, 0x33, 0x44};
  if (masked) out.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    out += masked ? static_cast<char>(payload[i] ^ key[i & 3]) : payload[i];
  return out;
}

void send_text(int fd, const std::string &bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// The server's frames until it closes the connection: "<opcode>:<payload>" each; a close
// frame's payload is its status code.
std::vector<std::string> frames_to_end(int fd) {
  const std::string all = read_to_end(fd);
  std::vector<std::string> out;
  for (std::size_t at = 0; at + 2 <= all.size();) {
    const int opcode = all[at] & 0x0f;
    const std::size_t n = static_cast<unsigned char>(all[at + 1]) & 0x7f;
    std::string payload = all.substr(at + 2, n);
    if (opcode == 0x8 && n >= 2)
      payload = std::to_string((static_cast<unsigned char>(payload[0]) << 8) |
                               static_cast<unsigned char>(payload[1]));
    out.push_back(std::to_string(opcode) + ":" + payload);
    at += 2 + n;
  }
  return out;
}

// The handshake of the main page's socket.
std::vector<std::string> socket_headers(const BulkRoad &road) {
  return {"Upgrade: websocket",
          "Connection: Upgrade",
          "Sec-WebSocket-Version: 13",
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
          std::string("Origin: ") + kOrigin,
          std::string("Sec-WebSocket-Protocol: ") + kBulkProtocolPrefix + road.secret()};
}

TEST(BulkRoad, TheSocketHandshakeTakesOnlyTheSecretAndAnOriginWithAnIdPending) {
  auto road = BulkRoad::start();
  ASSERT_TRUE(road.ok()) << road.error();
  BulkRoad &r = **road;
  const std::string protocol =
      std::string("Sec-WebSocket-Protocol: ") + kBulkProtocolPrefix + r.secret();
  const std::vector<std::string> basic = {"Upgrade: websocket", "Connection: keep-alive, Upgrade",
                                          "Sec-WebSocket-Version: 13",
                                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="};
  auto with = [&](std::vector<std::string> more) {
    auto h = basic;
    h.insert(h.end(), more.begin(), more.end());
    return h;
  };
  const std::string origin = std::string("Origin: ") + kOrigin;
  EXPECT_EQ(open_socket(r.port(), with({origin, protocol})).status, 403) << "nothing pending";
  Received received;
  ASSERT_TRUE(r.expect_body("main", kOrigin, 10, received.sink()).ok());
  std::string wrong = r.secret();
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  struct Case {
    const char *what;
    std::vector<std::string> headers;
    int status;
  } refused[] = {
      {"no secret", with({origin}), 403},
      {"a wrong secret",
       with({origin, std::string("Sec-WebSocket-Protocol: ") + kBulkProtocolPrefix + wrong}), 403},
      {"the secret without its prefix", with({origin, "Sec-WebSocket-Protocol: " + r.secret()}),
       403},
      {"no origin", with({protocol}), 403},
      {"another origin", with({"Origin: http://evil.example", protocol}), 403},
      {"the main origin on another port", with({"Origin: http://quelt.localhost:8080", protocol}),
       403},
      {"no key",
       {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13", origin, protocol},
       400},
      {"no upgrade",
       {"Connection: Upgrade", "Sec-WebSocket-Version: 13",
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", origin, protocol},
       400},
  };
  for (const auto &c : refused) {
    Socket s = open_socket(r.port(), c.headers);
    EXPECT_EQ(s.status, c.status) << c.what << "\n" << s.head;
    EXPECT_EQ(s.head.find(r.secret()), std::string::npos) << c.what;
  }
  Socket s =
      open_socket(r.port(), with({origin, "Sec-WebSocket-Protocol: other, " +
                                              std::string(kBulkProtocolPrefix) + r.secret()}));
  EXPECT_EQ(s.status, 101) << s.head;
  // The accept key of the protocol's own example.
  EXPECT_NE(s.head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
            std::string::npos)
      << s.head;
  EXPECT_NE(s.head.find(protocol + "\r\n"), std::string::npos) << s.head;
  EXPECT_EQ(received.count(), 0u);
}

TEST(BulkRoad, OnASocketAnIdTakesOneBodyOfItsSizeOnce) {
  BulkLimits limits;
  limits.idle = 2s;
  auto road = BulkRoad::start(limits);
  ASSERT_TRUE(road.ok()) << road.error();
  BulkRoad &r = **road;
  Received received;
  const std::string body = std::string("\0\1\2\xff", 4) + std::string(70000, 'z');
  auto id = r.expect_body("main", kOrigin, body.size(), received.sink());
  ASSERT_TRUE(id.ok());
  auto answer = r.offer("main", kOrigin, "answer");
  ASSERT_TRUE(answer.ok());
  const std::vector<std::string> headers = socket_headers(r);

  // Each of these ends its connection with the code shown and delivers nothing; the id stays
  // pending for the caller.
  struct Case {
    const char *what;
    std::string frames;
    std::string closed_with;
  } refused[] = {
      {"a guessed id", client_frame(0x1, std::string(32, '0')), "8:1008"},
      {"an answer's id for a body", client_frame(0x1, *answer), "8:1008"},
      {"a body's id asked as an answer", client_frame(0x1, "?" + *id), "8:1008"},
      {"a guessed answer", client_frame(0x1, "?" + std::string(32, '0')), "8:1008"},
      {"a body without an id", client_frame(0x2, body), "8:1008"},
      {"an unmasked frame", client_frame(0x1, *id, true, false), "8:1002"},
      {"a text too long for an id", client_frame(0x1, std::string(200, 'a')), "8:1009"},
      {"a fragmented id", client_frame(0x1, *id, false), "8:1009"},
  };
  for (const auto &c : refused) {
    Socket s = open_socket(r.port(), headers);
    ASSERT_EQ(s.status, 101) << c.what << "\n" << s.head;
    send_text(s.fd.get(), c.frames);
    EXPECT_EQ(frames_to_end(s.fd.get()), std::vector<std::string>{c.closed_with}) << c.what;
  }
  EXPECT_EQ(received.count(), 0u);

  // The body in two frames with a ping between them: it arrives whole, once, and its id comes
  // back; replayed on the same connection, the id is refused.
  Socket s = open_socket(r.port(), headers);
  ASSERT_EQ(s.status, 101);
  send_text(s.fd.get(), client_frame(0x1, *id) + client_frame(0x2, body.substr(0, 1000), false) +
                            client_frame(0x9, "hi") + client_frame(0x0, body.substr(1000)) +
                            client_frame(0x1, *id) + client_frame(0x2, body));
  EXPECT_EQ(frames_to_end(s.fd.get()), (std::vector<std::string>{"10:hi", "1:" + *id, "8:1008"}));
  EXPECT_EQ(r.served(), 1u);
  ASSERT_EQ(received.count(), 1u);
  EXPECT_EQ(std::string(received.bodies[0].begin(), received.bodies[0].end()), body);
  // Nor does the HTTP road take it again.
  EXPECT_EQ(request(r.port(), "POST", "/in", {std::string("Origin: ") + kOrigin, key(r, *id)}, body)
                .status,
            404);

  // An answer is sent once, as a binary message.
  Socket take = open_socket(r.port(), headers);
  ASSERT_EQ(take.status, 101);
  send_text(take.fd.get(), client_frame(0x1, "?" + *answer) + client_frame(0x1, "?" + *answer));
  EXPECT_EQ(frames_to_end(take.fd.get()), (std::vector<std::string>{"2:answer", "8:1008"}));
  EXPECT_EQ(r.served(), 2u);

  // A body longer than its call announced uses its id up: the caller sends it on the binding
  // road, and the id is refused from then on.
  auto small = r.expect_body("main", kOrigin, 10, received.sink());
  ASSERT_TRUE(small.ok());
  Socket over = open_socket(r.port(), headers);
  ASSERT_EQ(over.status, 101);
  send_text(over.fd.get(), client_frame(0x1, *small) + client_frame(0x2, std::string(11, 'x')));
  EXPECT_EQ(frames_to_end(over.fd.get()), std::vector<std::string>{"8:1009"});
  auto keep = r.expect_body("main", kOrigin, 1, received.sink());  // so a socket may open
  ASSERT_TRUE(keep.ok());
  Socket again = open_socket(r.port(), headers);
  ASSERT_EQ(again.status, 101);
  send_text(again.fd.get(), client_frame(0x1, *small));
  EXPECT_EQ(frames_to_end(again.fd.get()), std::vector<std::string>{"8:1008"});
  EXPECT_EQ(received.count(), 1u);

  // A socket on which nothing comes is closed after the idle time; one cut in the middle of a
  // body never delivers it.
  Socket quiet = open_socket(r.port(), headers);
  ASSERT_EQ(quiet.status, 101);
  EXPECT_EQ(frames_to_end(quiet.fd.get()), std::vector<std::string>{});
  Socket cut = open_socket(r.port(), headers);
  ASSERT_EQ(cut.status, 101);
  const std::string whole = client_frame(0x2, "y");
  send_text(cut.fd.get(), client_frame(0x1, *keep) + whole.substr(0, whole.size() - 1));
  EXPECT_EQ(frames_to_end(cut.fd.get()), std::vector<std::string>{});
  EXPECT_EQ(received.count(), 1u);
}

// The bytes of a Base64 text come in pieces of whole groups of three bytes and arrive as one
// body, as they are; the page may give it up.
TEST(BulkRoad, BytesOfABase64TextComeInPiecesAndArriveWhole) {
  auto road = BulkRoad::start();
  ASSERT_TRUE(road.ok()) << road.error();
  BulkRoad &r = **road;
  Received received;
  const std::string bytes = std::string("\xfb\xff\0", 3) + "abcdefghijk";  // 14 bytes
  const std::vector<std::string> headers = socket_headers(r);
  struct Case {
    const char *what;
    std::vector<std::string> pieces;  // binary messages after the id ("!" a text one)
    std::vector<std::string> frames;  // what the shell sends back ("<id>" for the id)
    bool arrives;
  } cases[] = {
      {"one message", {bytes}, {"1:<id>"}, true},
      {"three messages",
       {bytes.substr(0, 6), bytes.substr(6, 3), bytes.substr(9)},
       {"1:<id>"},
       true},
      {"a piece that is not whole groups",
       {bytes.substr(0, 4), bytes.substr(4)},
       {"8:1007"},
       false},
      {"given up after a piece", {bytes.substr(0, 6), "!"}, {}, false},
      {"longer than announced", {bytes + "x"}, {"8:1009"}, false},
  };
  for (const auto &c : cases) {
    const std::size_t before = received.count();
    auto id = r.expect_body("main", kOrigin, bytes.size(), received.sink(), true);
    ASSERT_TRUE(id.ok());
    Socket s = open_socket(r.port(), headers);
    ASSERT_EQ(s.status, 101) << c.what;
    std::string out = client_frame(0x1, *id);
    for (const auto &p : c.pieces) out += p == "!" ? client_frame(0x1, p) : client_frame(0x2, p);
    // Then the same id again: taken already, whichever way the body went.
    send_text(s.fd.get(), out + client_frame(0x1, *id));
    std::vector<std::string> expected;
    for (const auto &f : c.frames) expected.push_back(f == "1:<id>" ? "1:" + *id : f);
    if (expected.empty() || expected.back() != "8:1007" && expected.back() != "8:1009")
      expected.push_back("8:1008");
    EXPECT_EQ(frames_to_end(s.fd.get()), expected) << c.what;
    ASSERT_EQ(received.count(), before + (c.arrives ? 1 : 0)) << c.what;
    if (c.arrives) {
      const Bytes &got = received.bodies.back();
      EXPECT_EQ(std::string(got.begin(), got.end()), bytes) << c.what;
    }
  }
  // The same over a request: the whole body.
  auto id = r.expect_body("main", kOrigin, bytes.size(), received.sink(), true);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(
      request(r.port(), "POST", "/in", {std::string("Origin: ") + kOrigin, key(r, *id)}, bytes)
          .status,
      204);
  EXPECT_EQ(std::string(received.bodies.back().begin(), received.bodies.back().end()), bytes);
}

TEST(BulkRoad, AnAnswerIsTakenOnceOrWithdrawn) {
  auto road = BulkRoad::start();
  ASSERT_TRUE(road.ok()) << road.error();
  BulkRoad &r = **road;
  const std::string text = "\"" + std::string(300000, 'Q') + "\"";
  auto id = r.offer("main", kOrigin, std::string(text));
  ASSERT_TRUE(id.ok());
  const std::string origin = std::string("Origin: ") + kOrigin;
  EXPECT_EQ(
      request(r.port(), "GET", "/out", {"Origin: http://app-x.queltapp.localhost", key(r, *id)})
          .status,
      403);
  EXPECT_EQ(request(r.port(), "POST", "/in", {origin, key(r, *id)}, "x").status, 404);
  Reply reply = request(r.port(), "GET", "/out", {origin, key(r, *id)});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, text);
  EXPECT_EQ(request(r.port(), "GET", "/out", {origin, key(r, *id)}).status, 404);

  auto kept = r.offer("main", kOrigin, "kept");
  ASSERT_TRUE(kept.ok());
  EXPECT_FALSE(r.withdraw("agent", *kept)) << "only the window it was offered to takes it back";
  EXPECT_EQ(r.withdraw("main", *kept), std::optional<std::string>("kept"));
  EXPECT_FALSE(r.withdraw("main", *kept));
  EXPECT_EQ(request(r.port(), "GET", "/out", {origin, key(r, *kept)}).status, 404);

  // An answer of bytes: the page's socket gets the bytes, once; a request and a withdrawal get
  // their Base64 text, as an answer of text would.
  const Bytes bytes = {0xfb, 0xff, 0x00, 'a', 'b'};
  const std::string base64 = "+/8AYWI=";
  auto as_bytes = r.offer_bytes("main", kOrigin, Bytes(bytes));
  ASSERT_TRUE(as_bytes.ok());
  Socket s = open_socket(r.port(), socket_headers(r));
  ASSERT_EQ(s.status, 101);
  send_text(s.fd.get(), client_frame(0x1, "?" + *as_bytes) + client_frame(0x1, "?" + *as_bytes));
  EXPECT_EQ(frames_to_end(s.fd.get()),
            (std::vector<std::string>{"2:" + std::string(bytes.begin(), bytes.end()), "8:1008"}));
  auto requested = r.offer_bytes("main", kOrigin, Bytes(bytes));
  ASSERT_TRUE(requested.ok());
  reply = request(r.port(), "GET", "/out", {origin, key(r, *requested)});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, base64);
  auto withdrawn = r.offer_bytes("main", kOrigin, Bytes(bytes));
  ASSERT_TRUE(withdrawn.ok());
  EXPECT_EQ(r.withdraw("main", *withdrawn), std::optional<std::string>(base64));
  EXPECT_EQ(r.pending(), 0u);
}

// The page's side of answers on the socket, in node (whose engine has no
// Uint8Array.prototype.toBase64, as older browsers): answers of bytes around the pieces the
// page writes them in become their Base64 text, in the order asked, and an answer of text stays
// text.
TEST(BulkRoad, ThePageWritesTheTextOfAnswersOfBytesWithoutTheEnginesBase64) {
  if (std::system("command -v node > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  auto road = BulkRoad::start();
  ASSERT_TRUE(road.ok()) << road.error();
  const std::string environment = R"JS(
    globalThis.window = globalThis;
    window.top = window;
    globalThis.location = { origin: "http://quelt.localhost" };
    const sockets = [];
    globalThis.WebSocket = class extends EventTarget {
      constructor() { super(); this.sent = []; sockets.push(this); }
      get readyState() { return 0; }
      set binaryType(v) {}
      send(data) { this.sent.push(data); }
    };
    window.__queltIpcBinding = () => {};
  )JS";
  const std::string drive = R"JS(
    (async () => {
      const ipc = window.__queltIpc, take = window.__queltIpcTake, bad = [];
      if (Uint8Array.prototype.toBase64) return console.log("the engine has toBase64");
      const sizes = [1, 2, 3, 0x6000 - 1, 0x6000, 0x6000 + 1, 3 * 0x6000 + 2];
      const calls = sizes.map((n, k) => [new Uint8Array(n).map((_, i) => (i * 29 + k) & 255),
                                         ipc.invoke("bytes", {})]);
      const text = ipc.invoke("echo", {});
      calls.forEach((c, k) => take(k + 1, true, "id" + k, true, true));
      take(sizes.length + 1, true, "text", true, false);
      const s = sockets[0];
      s.dispatchEvent(new Event("open"));
      for (const [bytes] of calls) s.dispatchEvent(new MessageEvent("message", { data: bytes.buffer }));
      s.dispatchEvent(new MessageEvent("message", { data: new TextEncoder().encode("\u00e9t\u00e9").buffer }));
      for (const [bytes, answer] of calls)
        if (await answer !== Buffer.from(bytes).toString("base64")) bad.push(bytes.length);
      if (await text !== "\u00e9t\u00e9") bad.push("text");
      console.log(JSON.stringify({ asked: s.sent, bad }));
    })();
  )JS";
  const auto file = std::filesystem::temp_directory_path() /
                    ("quelt-page-answers-" + std::to_string(::getpid()) + ".js");
  std::ofstream(file) << environment << page_ipc_script(road->get()) << drive;
  std::string out;
  if (FILE *node = ::popen(("timeout 120 node " + file.string() + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, node)) out.append(buffer, n);
    ::pclose(node);
  }
  std::filesystem::remove(file);
  EXPECT_EQ(out, R"({"asked":["?id0","?id1","?id2","?id3","?id4","?id5","?id6","?text"],"bad":[]})"
                 "\n");
}

TEST(BulkRoad, ThePreflightNamesOnlyAnOriginWithAnIdPending) {
  auto road = BulkRoad::start();
  ASSERT_TRUE(road.ok()) << road.error();
  BulkRoad &r = **road;
  const std::vector<std::string> ask = {
      "Access-Control-Request-Method: POST",
      std::string("Access-Control-Request-Headers: ") + kBulkHeader};
  auto with = [&](std::string origin) {
    auto h = ask;
    h.push_back("Origin: " + origin);
    return h;
  };
  EXPECT_EQ(request(r.port(), "OPTIONS", "/in", with(kOrigin)).status, 403);
  ASSERT_TRUE(r.offer("main", kOrigin, "x").ok());
  Reply reply = request(r.port(), "OPTIONS", "/in", with(kOrigin));
  EXPECT_EQ(reply.status, 204);
  EXPECT_NE(reply.head.find("Access-Control-Max-Age: 7200"), std::string::npos) << reply.head;
  EXPECT_NE(reply.head.find(std::string("Access-Control-Allow-Headers: ") + kBulkHeader),
            std::string::npos);
  EXPECT_EQ(request(r.port(), "OPTIONS", "/in", with("http://app-x.queltapp.localhost")).status,
            403);
}

TEST(BulkRoad, SizesPendingIdsAndIdleConnectionsAreBounded) {
  BulkLimits limits;
  limits.max_body = 1000;
  limits.max_pending_per_window = 2;
  limits.max_pending = 3;
  limits.pending_life = 300ms;
  limits.idle = 300ms;
  auto road = BulkRoad::start(limits);
  ASSERT_TRUE(road.ok()) << road.error();
  BulkRoad &r = **road;
  Received received;
  EXPECT_FALSE(r.expect_body("main", kOrigin, 1001, received.sink()).ok());
  ASSERT_TRUE(r.expect_body("main", kOrigin, 10, received.sink()).ok());
  ASSERT_TRUE(r.offer("main", kOrigin, "a").ok());
  // A refused answer is given back whole, to go on the binding road.
  const std::string large(100000, 'b');
  std::string text = large;
  EXPECT_FALSE(r.offer("main", kOrigin, std::move(text)).ok()) << "per window";
  EXPECT_EQ(text, large);
  Bytes bytes(100000, 0xbb);
  EXPECT_FALSE(r.offer_bytes("main", kOrigin, std::move(bytes)).ok());
  EXPECT_EQ(bytes, Bytes(100000, 0xbb));
  ASSERT_TRUE(r.offer("other", kOrigin, "c").ok());
  EXPECT_FALSE(r.offer("third", kOrigin, "d").ok()) << "in all";

  // Pending ids expire: once gone, their ids are refused and the room is free again.
  auto id = r.expect_body("other", kOrigin, 0, received.sink());
  EXPECT_FALSE(id.ok());
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (r.pending() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(r.pending(), 0u) << "pending ids did not expire";
  auto late = r.expect_body("main", kOrigin, 4, received.sink());
  ASSERT_TRUE(late.ok());

  // A connection that stops in the middle of a body is closed after the idle time, and the
  // call never gets its body (nor does a later request with the same id).
  UniqueFd fd = connect_to(r.port());
  const std::string head = "POST /in HTTP/1.1\r\nOrigin: " + std::string(kOrigin) + "\r\n" +
                           key(r, *late) + "\r\nContent-Length: 4\r\n\r\nab";
  ASSERT_EQ(::send(fd.get(), head.data(), head.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(head.size()));
  EXPECT_EQ(read_to_end(fd.get()), "");
  EXPECT_EQ(received.count(), 0u);
  EXPECT_EQ(
      request(r.port(), "POST", "/in", {"Origin: " + std::string(kOrigin), key(r, *late)}, "abcd")
          .status,
      404);
  // A head that never ends is cut off.
  UniqueFd endless = connect_to(r.port());
  const std::string junk = "GET /out HTTP/1.1\r\nX: " + std::string(20000, 'y');
  ::send(endless.get(), junk.data(), junk.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_to_end(endless.get()), "");
}

}  // namespace
}  // namespace quelt::framework::chromium
