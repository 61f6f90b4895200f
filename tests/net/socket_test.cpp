// The socket commands against servers that the tests start: the line server of
// tests/support/net (plain, TLS, STARTTLS in place and inside TLS) and `openssl s_server`.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/net_sockets.hpp"
#include "net/tls_stream.hpp"
#include "tests/net/net_test_support.hpp"

namespace quelt::net {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::frame;
using testing::LineServer;
using testing::LoopRuntime;
using testing::pki;

// Fixture whose helpers each run one socket command on the loop and wait for its answer. The
// runtime's result wraps the command's own result, so a helper checks both layers and hands back
// whichever error it meets first.
class SocketTest : public ::testing::Test {
 protected:
  // A failed assertion here makes gtest skip the test body, so no test goes on to use certificates
  // that were not made.
  void SetUp() override {
    ASSERT_TRUE(pki().pki.ok()) << "openssl could not make the test authority";
  }

  // Each call makes a separate set of sockets, so ids start at s1 again and the limits in
  // `options` touch no other test.
  std::shared_ptr<NetSockets> make(NetSocketsOptions options = {}) {
    return std::make_shared<NetSockets>(loop.rt(), options);
  }

  // Returns just the id from the JSON reply, which the other helpers then take to name the socket.
  Result<std::string> connect(std::shared_ptr<NetSockets> s, std::string host, std::uint16_t port,
                              bool tls) {
    auto reply = loop.run([=] { return socket_connect(s, ConnectRequest{host, port, tls}); });
    // First the runtime's failure to finish the task, then the command's own refusal; the tests
    // compare the text of the second.
    if (!reply.ok()) return std::move(reply).take_error();
    if (!reply->ok()) return std::move(*reply).take_error();
    return (**reply)["id"].get<std::string>();
  }
  Result<Bytes> read(std::shared_ptr<NetSockets> s, std::string id) {
    auto r = loop.run([=] { return socket_read(s, id); });
    if (!r.ok()) return std::move(r).take_error();
    return std::move(r).value();
  }
  Status write(std::shared_ptr<NetSockets> s, std::string id, std::string_view data) {
    // The command takes one body, so the id travels in the JSON head of the frame and the data
    // follows it as the payload.
    auto body = frame(frame::Json{{"id", id}}, data);
    auto r = loop.run([=] { return socket_write(s, body); });
    if (!r.ok()) return std::move(r).take_error();
    return std::move(r).value();
  }
  Status starttls(std::shared_ptr<NetSockets> s, std::string id) {
    auto r = loop.run([=] { return socket_starttls(s, id); });
    if (!r.ok()) return std::move(r).take_error();
    return std::move(r).value();
  }
  Status close(std::shared_ptr<NetSockets> s, std::string id) {
    auto r = loop.run([=] { return socket_close(s, id); });
    if (!r.ok()) return std::move(r).take_error();
    return std::move(r).value();
  }
  // Reads until `want` bytes have come (each reply's marker byte checked and dropped).
  std::string read_text(std::shared_ptr<NetSockets> s, std::string id, std::size_t want) {
    std::string text;
    // A stream keeps no message boundaries, so one line may come in several reads. The last read
    // may also carry more than was wanted, and the surplus stays in the text, where an exact
    // comparison shows it.
    while (text.size() < want) {
      auto got = read(s, id);
      // Errors and early ends are put into the returned text, so the caller's comparison fails and
      // prints what had arrived until then.
      if (!got.ok()) return text + "<error: " + got.error() + ">";
      // Reads after the end keep succeeding with the end marker, so without this return the loop
      // would spin forever on a stream that ended short of `want`.
      if (got->empty() || (*got)[0] != 1) return text + "<end>";
      text.append(as_text(ByteView(*got).subspan(1)));
    }
    return text;
  }

  // A fixture member, so it outlives the sockets and servers that the test bodies hold as locals.
  LoopRuntime loop;
};

TEST_F(SocketTest, PlainEchoEndOfStreamAndClose) {
  LineServer server(pki().local, false);
  ASSERT_NE(server.port, 0);
  auto s = make();
  auto id = connect(s, "127.0.0.1", server.port, false);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, "s1");
  ASSERT_TRUE(write(s, *id, "abc\n").ok());
  // Nine bytes: five for "ECHO " and four for "abc" with its newline.
  EXPECT_EQ(read_text(s, *id, 9), "ECHO abc\n");
  EXPECT_TRUE(write(s, *id, "").ok()) << "an empty write only flushes";
  ASSERT_TRUE(write(s, *id, "BYE\n").ok());
  EXPECT_EQ(read_text(s, *id, 4), "BYE\n");
  for (int i = 0; i < 2; ++i) {
    auto end = read(s, *id);
    ASSERT_TRUE(end.ok()) << end.error();
    EXPECT_EQ(*end, Bytes{0}) << "every read after the end answers the end marker";
  }
  EXPECT_TRUE(close(s, *id).ok());
  EXPECT_EQ(read(s, *id).error(), "connection closed");
  EXPECT_EQ(write(s, *id, "x").error(), "connection closed");
  EXPECT_TRUE(close(s, *id).ok()) << "a second close answers null";
  // An id that was never given out answers just like one that was closed.
  EXPECT_EQ(read(s, "s99").error(), "connection closed");
  auto next = connect(s, "localhost", server.port, false);
  ASSERT_TRUE(next.ok()) << next.error();
  // The closed s1 is not handed out again; numbering goes on.
  EXPECT_EQ(*next, "s2");
}

TEST_F(SocketTest, WriteHeadMustNameTheSocket) {
  auto s = make();
  // The first three heads fail for want of a string id in an object. The last is well formed and
  // gets as far as the lookup, which finds nothing because this test opens no socket.
  const std::pair<frame::Json, const char *> cases[] = {
      {frame::Json::object(), "missing id"},
      {frame::Json{{"id", 5}}, "missing id"},
      {frame::Json::array({"s1"}), "missing id"},
      {frame::Json{{"id", "s1"}}, "connection closed"},
  };
  for (const auto &[head, text] : cases) {
    auto body = frame(head, "x");
    auto r = loop.run([=] { return socket_write(s, body); });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->error(), text) << head.dump();
  }
  // Two bytes are too few for a frame, so the complaint is about the frame and the id is not
  // looked at.
  auto r = loop.run([=] { return socket_write(s, Bytes{1, 0}); });
  EXPECT_EQ(r->error(), "store frame too short");
}

TEST_F(SocketTest, ReadWaitingDoesNotHoldUpAWrite) {
  LineServer server(pki().local, false);
  auto s = make();
  auto id = connect(s, "127.0.0.1", server.port, false);
  ASSERT_TRUE(id.ok()) << id.error();
  // The server says nothing until it gets a line, so this read waits for the write below.
  auto pending = loop.rt().spawn([=] { return socket_read(s, *id); });
  // Gives the read time to be waiting before the write starts; otherwise the write could come
  // first and the test would show nothing about the two overlapping.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(write(s, *id, "ping\n").ok());
  auto got = pending.wait_for(30s);
  ASSERT_TRUE(got.has_value()) << "the read never ended";
  ASSERT_TRUE(got->ok());
  ASSERT_TRUE((*got)->ok()) << (*got)->error();
  // The stars peel off the optional of the timed wait, the runtime's result and the command's
  // result; subspan(1) then drops the marker byte.
  std::string text(as_text(ByteView(***got).subspan(1)));
  // The pending read may have caught only part of the ten-byte answer. If it got 4 bytes, this
  // fetches the other 6.
  if (text.size() < 10) text += read_text(s, *id, 10 - text.size());
  EXPECT_EQ(text, "ECHO ping\n");
}

TEST_F(SocketTest, StartTlsInPlaceAndAgainInsideTls) {
  LineServer server(pki().local, false);
  auto s = make();
  auto id = connect(s, "localhost", server.port, false);
  ASSERT_TRUE(id.ok()) << id.error();
  // Both rounds use the same id. In the second, the STARTTLS line and the new handshake travel
  // inside the TLS layer of the first.
  for (int layer = 1; layer <= 2; ++layer) {
    ASSERT_TRUE(write(s, *id, "STARTTLS\n").ok());
    // The whole plain answer has to be read before the upgrade, since what follows on the
    // connection belongs to the handshake.
    ASSERT_EQ(read_text(s, *id, 3), "OK\n");
    auto upgraded = starttls(s, *id);
    ASSERT_TRUE(upgraded.ok()) << "layer " << layer << ": " << upgraded.error();
    ASSERT_TRUE(write(s, *id, "layer" + std::to_string(layer) + "\n").ok());
    EXPECT_EQ(read_text(s, *id, 12), "ECHO layer" + std::to_string(layer) + "\n");
  }
  // A TLS record holds at most 16384 bytes of data, so 200000 bytes need at least 13 records, and
  // read_text has to join several pieces that came through both layers.
  ASSERT_TRUE(write(s, *id, "BIG 200000\n").ok());
  EXPECT_EQ(read_text(s, *id, 200000), std::string(200000, 'x'));
  EXPECT_TRUE(close(s, *id).ok());
}

TEST_F(SocketTest, FailedStartTlsLeavesADeadSocketUntilClosed) {
  // This certificate is not accepted for localhost, so the upgrade fails after the plain exchange
  // has worked.
  LineServer server(pki().other, false);
  auto s = make();
  auto id = connect(s, "localhost", server.port, false);
  ASSERT_TRUE(id.ok()) << id.error();
  ASSERT_TRUE(write(s, *id, "STARTTLS\n").ok());
  ASSERT_EQ(read_text(s, *id, 3), "OK\n");
  auto failed = starttls(s, *id);
  ASSERT_FALSE(failed.ok());
  // rfind with position 0 tests for a prefix; the reason after it is left open.
  EXPECT_EQ(failed.error().rfind("TLS with localhost failed: ", 0), 0u) << failed.error();
  // After the failed handshake the socket does not fall back to plain text: read, write and
  // another upgrade are all refused.
  EXPECT_EQ(read(s, *id).error(), "connection closed");
  EXPECT_EQ(write(s, *id, "x").error(), "connection closed");
  EXPECT_EQ(starttls(s, *id).error(), "connection closed");
  EXPECT_EQ(*s->count(), 1u) << "a dead socket still counts";
  EXPECT_TRUE(close(s, *id).ok());
  EXPECT_EQ(*s->count(), 0u);
}

// openssl s_server with certificates of the test authority: the name and the address are
// checked against the certificate.
TEST_F(SocketTest, TlsChecksTheServerNameAndAddress) {
  struct Case {
    const testing_support::ServerCert *cert;
    const char *host;
    bool accepted;
  };
  // The same authority key pair `local` serves for both name and address. `other` fails for
  // localhost, and a certificate that holds only names fails for an address, even though the
  // server does listen there.
  const Case cases[] = {
      {&pki().local, "localhost", true},
      {&pki().local, "127.0.0.1", true},
      {&pki().other, "localhost", false},
      {&pki().by_name_only, "127.0.0.1", false},
  };
  auto s = make();
  int opened = 0;
  for (const auto &c : cases) {
    // Port 0 lets the kernel pick a free port, which s_server prints in its ACCEPT line. With
    // -naccept 1 it serves one connection and exits, so each case starts its own.
    ChildProcess server({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                         c.cert->cert.string(), "-key", c.cert->key.string(), "-naccept", "1",
                         "-www"});
    auto accept = server.wait_for("ACCEPT 127.0.0.1:");
    ASSERT_TRUE(accept.has_value()) << "s_server did not start";
    const auto port = static_cast<std::uint16_t>(std::stoi(*accept));
    auto id = connect(s, c.host, port, true);
    EXPECT_EQ(id.ok(), c.accepted)
        << c.host << " " << c.cert->cert << ": " << (id.ok() ? *id : id.error());
    if (id.ok()) {
      // The counter moves only on success, so the two accepted cases expect s1 and s2.
      EXPECT_EQ(*id, "s" + std::to_string(++opened)) << "failed connects use up no id";
      ASSERT_TRUE(write(s, *id, "hello\n").ok());
      EXPECT_TRUE(close(s, *id).ok());
    } else {
      EXPECT_EQ(id.error().rfind(std::string("TLS with ") + c.host + " failed: ", 0), 0u)
          << id.error();
    }
  }
}

TEST_F(SocketTest, TlsFromTheStart) {
  LineServer server(pki().local, true);
  auto s = make();
  auto id = connect(s, "localhost", server.port, true);
  ASSERT_TRUE(id.ok()) << id.error();
  ASSERT_TRUE(write(s, *id, "hi\n").ok());
  EXPECT_EQ(read_text(s, *id, 8), "ECHO hi\n");
  ASSERT_TRUE(write(s, *id, "BYE\n").ok());
  EXPECT_EQ(read_text(s, *id, 4), "BYE\n");
  auto end = read(s, *id);
  ASSERT_TRUE(end.ok()) << end.error();
  EXPECT_EQ(*end, Bytes{0}) << "the closing alert ends the stream";
}

// A listener that never accepts: the kernel completes the connection, and nobody answers the
// TLS hello.
struct SilentListener {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  SilentListener(int backlog = 16) {
    // The port stays zero from the initializer, so bind picks a free one, and getsockname then
    // writes it back into `addr` for port().
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(fd, backlog);
    // getsockname reads this as the size of the buffer, so it has to be set before the call.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  }
  ~SilentListener() { ::close(fd); }
  std::uint16_t port() const { return ntohs(addr.sin_port); }
};

TEST_F(SocketTest, HandshakeIsBounded) {
  SilentListener server;
  NetSocketsOptions options;
  // The TCP connect succeeds through the listener's backlog, so it is this limit that ends the
  // attempt.
  options.handshake_limit = 300ms;
  auto s = make(options);
  auto id = connect(s, "localhost", server.port(), true);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error(), "TLS with localhost failed: the handshake took too long");
}

TEST_F(SocketTest, LimitOf32OpenSockets) {
  LineServer server(pki().local, false);
  auto s = make();
  std::vector<std::string> ids;
  for (int i = 0; i < 32; ++i) {
    auto id = connect(s, "127.0.0.1", server.port, false);
    ASSERT_TRUE(id.ok()) << id.error();
    ids.push_back(*id);
  }
  EXPECT_EQ(connect(s, "127.0.0.1", server.port, false).error(), "too many open mail connections");
  // These two come while all 32 places are taken and still get the argument error, so the
  // arguments are checked before the limit.
  EXPECT_EQ(connect(s, "", server.port, false).error(), "host and port are required");
  EXPECT_EQ(connect(s, "127.0.0.1", 0, false).error(), "host and port are required");
  ASSERT_TRUE(close(s, ids[5]).ok());
  auto again = connect(s, "127.0.0.1", server.port, false);
  ASSERT_TRUE(again.ok()) << again.error();
  // The 32 sockets used s1 to s32, and the refused attempts in between used no number.
  EXPECT_EQ(*again, "s33");
}

// A listener whose accept queue is full drops further connection attempts, so a connect to it
// waits until its time limit.
TEST_F(SocketTest, ConnectTimeOutAndRefusal) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
  const auto port = ntohs(addr.sin_port);
  std::vector<int> fillers;
  // With a backlog of 0 the queue has room for very few connections, so three attempts fill it.
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, because an attempt that finds the queue full would otherwise hang the test
    // itself.
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(c, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    fillers.push_back(c);
  }
  NetSocketsOptions options;
  options.connect_limit = 500ms;
  auto s = make(options);
  EXPECT_EQ(connect(s, "127.0.0.1", port, false).error(),
            "127.0.0.1:" + std::to_string(port) + " did not answer");

  ::close(listener);
  for (int c : fillers) ::close(c);
  // Nobody listens on the port any more, so the kernel refuses at once and the error carries its
  // reason instead of the time-out text.
  auto refused = connect(s, "127.0.0.1", port, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "cannot reach 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

TEST_F(SocketTest, CloseCutsAWriteThatDoesNotEnd) {
  LineServer server(pki().local, false);
  NetSocketsOptions options;
  options.close_limit = 300ms;
  auto s = make(options);
  auto id = connect(s, "127.0.0.1", server.port, false);
  ASSERT_TRUE(id.ok()) << id.error();
  ASSERT_TRUE(write(s, *id, "HOLD\n").ok());
  // 64 << 20 is 67108864 bytes, meant to be far more than the socket buffers take, so the write
  // stays pending while the server does not read.
  auto body = frame(frame::Json{{"id", *id}}, std::string(64 << 20, 'y'));
  auto stuck = loop.rt().spawn([=] { return socket_write(s, body); });
  // Lets the write get under way, so that close meets it in the middle.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(close(s, *id).ok());
  auto ended = stuck.wait_for(30s);
  ASSERT_TRUE(ended.has_value()) << "the write was not ended by close";
  ASSERT_TRUE(ended->ok());
  // The task itself ended normally, as the outer result shows; the failure is in the command's
  // result inside it.
  EXPECT_FALSE((*ended)->ok()) << "the cut write fails";
}

TEST(TlsServerName, AddressesAndDnsNames) {
  // Addresses count as usable only in bare form, so "::1" passes and "[::1]" does not. In DNS
  // names a final dot and underscores are allowed, while empty labels and labels with a hyphen at
  // either end are not.
  const std::pair<const char *, bool> cases[] = {
      {"localhost", true},
      {"mail.example.com", true},
      {"mail.example.com.", true},
      {"127.0.0.1", true},
      {"::1", true},
      {"under_score.example", true},
      {"bad host", false},
      {"-lead.example", false},
      {"a..b", false},
      {"[::1]", false},
      {"", false},
      {"trail-.example", false},
  };
  for (const auto &[host, usable] : cases) EXPECT_EQ(usable_tls_server_name(host), usable) << host;
}

}  // namespace
}  // namespace quelt::net
