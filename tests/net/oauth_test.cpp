// Sign-in sessions end to end: a BROWSER script plays the browser through xdg-open, follows the
// authorize URL of the local HTTP server to the loopback redirect, and oauth_authorize resolves
// with the callback. Also the loopback server's answers, cancels, time-outs and oauth_post.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>

#include "net/loopback_server.hpp"
#include "net/oauth_sessions.hpp"
#include "tests/net/net_test_support.hpp"
#include "tests/support/eventually.hpp"

namespace quelt::net {
namespace {

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::LoopRuntime;
using testing::pki;
using testing_support::eventually;

// A connected client socket with a 30 s receive limit; -1 when the connection failed.
int connect_to(std::uint16_t port) {
  // The port arrives in host byte order and is swapped by `htons` below. On success the caller
  // owns the descriptor and must close it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection closes the descriptor here, so a caller that gets -1 has nothing left to
  // close.
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // After 30 s without data a blocked `read` returns -1, so a server that keeps silent fails a
  // test instead of hanging it.
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// A plain client of the loopback server: sends `request`, gives back all it answers.
std::string exchange(std::uint16_t port, const std::string &request) {
  // A refused connection gives "<refused>", while a connection that was accepted and then closed
  // without an answer gives an empty string. Tests rely on that difference to tell closed
  // listeners from rejected requests.
  const int fd = connect_to(port);
  if (fd < 0) return "<refused>";
  (void)!::write(fd, request.data(), request.size());
  std::string out;
  char buffer[4096];
  // Reading goes on until the peer closes (0) or the read fails (-1), so the server must close
  // after its answer. A reset and the 30 s limit also just end the loop, with what was read so far
  // as the result.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

TEST(LoopbackServer, CallbackTestAndPages) {
  // The name of a query parameter must be exactly `code` or `error`, in lower case, at any
  // position in the query. An empty value still counts, a longer name such as `codes` does not,
  // and neither does `code=1` in the path.
  const std::pair<const char *, bool> cases[] = {
      {"/?code=abc&state=s", true}, {"/callback?state=s&error=access_denied", true},
      {"/?x=1&code=", true},        {"/favicon.ico", false},
      {"/?codes=1", false},         {"/?Code=1", false},
      {"/code=1", false},
  };
  for (const auto &[target, callback] : cases)
    EXPECT_EQ(has_code_or_error_param(target), callback) << target;
  // The size is pinned because LoopbackAnswersAndOneCallback expects the same 549 as the
  // Content-Length of a served page; a change of the page's text must change both numbers.
  EXPECT_EQ(result_page(0).size(), 549u);
  const std::string polish = result_page(7);
  EXPECT_NE(polish.find("<html lang=\"pl\">"), std::string::npos);
  EXPECT_NE(polish.find("<title>Zalogowano</title>"), std::string::npos);
  EXPECT_NE(polish.find("<h1>Zalogowano</h1>"), std::string::npos);
  // The header block is compared byte for byte. `Connection: close` matters to these tests too,
  // since `exchange` reads until the server closes.
  EXPECT_EQ(
      loopback_response("404 Not Found", ""),
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
      "0\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n");
}

TEST(LoopbackServer, RequestTarget) {
  // An empty target means the request line was rejected: another method, a lower-case `get`, an
  // absolute URL or a second space. Bare line feeds are accepted, and so is a line without a
  // version, so "GET /x" still gives "/x".
  const std::pair<const char *, const char *> cases[] = {
      {"GET /?code=abc HTTP/1.1\r\nHost: x\r\n\r\n", "/?code=abc"},
      {"GET /cb HTTP/1.1\n\n", "/cb"},
      {"GET /x", "/x"},
      {"POST /?code=abc HTTP/1.1\r\n\r\n", ""},
      {"GET http://127.0.0.1/?code=a HTTP/1.1\r\n\r\n", ""},
      {"GET  /?code=a HTTP/1.1\r\n\r\n", ""},
      {"get /?code=a HTTP/1.1\r\n\r\n", ""},
      {"\r\n\r\n", ""},
      {"", ""},
      // Bytes that are not UTF-8 come out as U+FFFD.
      {"GET /?code=\xff HTTP/1.1\r\n\r\n", "/?code=\xef\xbf\xbd"},
  };
  for (const auto &[head, target] : cases) EXPECT_EQ(loopback_request_target(head), target) << head;
}

TEST(SignInUrl, Policy) {
  const std::pair<const char *, const char *> cases[] = {
      {"https://auth.example/authorize?x=1", ""},
      {"http://LOCALHOST:8080/x", ""},
      {"http://127.1/", ""},
      {"http://[::1]:9/", ""},
      {"http://auth.example/", "only https URLs are allowed"},
      {"ftp://localhost/", "only https URLs are allowed"},
  };
  for (const auto &[url, error] : cases) {
    auto r = sign_in_url_allowed(url);
    // An allowed URL is turned into an empty string, so one comparison covers both the accepted
    // and the refused cases.
    EXPECT_EQ(r.ok() ? std::string() : r.error(), error) << url;
  }
  // A relative reference has no scheme or host to judge, so it fails; only the failure is checked
  // here, not its text.
  EXPECT_FALSE(sign_in_url_allowed("/relative").ok());
}

// A loopback server on its own listener, run on the loop of `loop`; `ended` is set when it ends.
struct RunningServer {
  // Shared with the server's coroutine and with the handler posted by `stop`, so the acceptor
  // stays alive until the last of them is done with it.
  std::shared_ptr<asio::ip::tcp::acceptor> listener;
  std::uint16_t port = 0;
  // The flag and the counter are written on the loop and read by the test's thread, hence atomics.
  // They are held by shared pointers because the coroutine's copies may outlive this struct.
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> delivered = std::make_shared<std::atomic<int>>(0);

  RunningServer(LoopRuntime &loop, LoopbackServerOptions options) {
    // Port 0 lets the system choose a free port, which is read back below. The acceptor already
    // listens when its constructor returns, so a client may connect before the coroutine has
    // started and simply waits in the queue.
    listener = std::make_shared<asio::ip::tcp::acceptor>(
        loop.rt().loop(), asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    port = listener->local_endpoint().port();
    // This replaces any `deliver` the caller put in the options: the tests of this struct count
    // the callbacks and ignore their URLs.
    options.deliver = [d = delivered](std::string) { ++*d; };
    async::spawn_on(loop.rt().loop(),
                    [l = listener, options, e = ended]() -> asio::awaitable<void> {
                      // `ended` is set after the server's coroutine has returned, so a test that
                      // sees it true knows that `loopback_server` is through.
                      co_await loopback_server(l, options);
                      *e = true;
                    });
  }
  // Closes the listener on the loop, as a cancelled sign-in does.
  void stop(LoopRuntime &loop) {
    // An acceptor must not be used from two threads at once, and the server uses it on the loop,
    // so the close is posted there. `stop` returns before the close has happened; tests wait for
    // `ended`.
    asio::post(loop.rt().loop(), [l = listener] {
      std::error_code ignored;
      l->close(ignored);
    });
  }
};

// Everything the server sends until it closes; "<reset>" when the connection was reset,
// "<timeout>" when nothing ended it within 30 s.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    // Unlike `exchange`, this keeps a clean close, a reset and a time-out apart. In the last two
    // cases the text read so far is dropped and the marker is returned alone.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // A reset is an ordinary way for a closing server to end a connection, since closing a socket
    // with unread input can send one. Callers therefore accept both "" and "<reset>" as
    // unanswered.
    if (n < 0 && errno == ECONNRESET) return "<reset>";
    if (n < 0) return "<timeout>";
    return out;
  }
}

// With every slot held by clients that trickle their heads, the browser's callback waits in the
// listener's queue instead of being reset; each trickler is closed at its head's deadline.
TEST(LoopbackServer, BusySlotsMakeFurtherConnectionsWait) {
  LoopRuntime loop;
  LoopbackServerOptions options;
  // As many slots as there are tricklers, so the browser's request becomes the fifth connection.
  options.max_connections = 4;
  // At one byte every 200 ms about eight bytes get through in 1.5 s, far from a complete head, so
  // the deadline is what ends a trickler.
  options.read_limit = 1500ms;
  RunningServer server(loop, options);

  std::vector<std::thread> tricklers;
  // Sized before the threads start: each thread writes its own element, the vector never
  // reallocates under them, and the test reads it after the joins.
  std::vector<std::string> trickled(4);
  std::atomic<int> connected{0};
  for (int i = 0; i < 4; ++i) {
    tricklers.emplace_back([&, i] {
      const int fd = connect_to(server.port);
      // Counted before the result is checked, so a refused client also counts and the wait below
      // does not run out because of it.
      ++connected;
      if (fd < 0) {
        trickled[i] = "<refused>";
        return;
      }
      // One byte every 200 ms, for at most 30 s, until the server closes the connection.
      const std::string head = "GET /?x=" + std::string(200, 'a');
      for (std::size_t k = 0; k < head.size(); ++k) {
        // MSG_NOSIGNAL makes a send to a closed connection return an error; without it SIGPIPE
        // would end the whole test process.
        if (::send(fd, &head[k], 1, MSG_NOSIGNAL) != 1) break;
        pollfd p{fd, POLLIN, 0};
        // The poll is both the 200 ms pause between bytes and the watch on the server: a close or
        // a reset makes the socket readable and ends the loop early.
        if (::poll(&p, 1, 200) > 0) break;  // closed (or answered) by the server
      }
      trickled[i] = read_all(fd);
      ::close(fd);
    });
  }
  // An EXPECT and not an ASSERT: leaving the test here with threads still joinable would terminate
  // the process. All four must have connected first, so that they stand ahead of the browser in
  // the listener's queue.
  EXPECT_TRUE(eventually([&] { return connected == 4; }, 60s)) << "the tricklers did not connect";
  // This blocks until a trickler's deadline frees a slot, about 1.5 s, well inside the client's 30
  // s receive limit.
  const std::string page = exchange(server.port, "GET /?code=ok HTTP/1.1\r\n\r\n");
  // `rfind` with position 0 looks at the start of the text only, so the result 0 means "begins
  // with".
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  for (auto &t : tricklers) t.join();
  for (const auto &out : trickled)
    EXPECT_TRUE(out == "" || out == "<reset>") << "closed at the deadline, unanswered: " << out;
  // The tricklers' partial heads delivered nothing. The one callback also ends the server by
  // itself, without a call of `stop`, as the next check shows.
  EXPECT_EQ(*server.delivered, 1);
  EXPECT_TRUE(eventually([&] { return server.ended->load(); }, 30s))
      << "the answered server did not end within 30 s";
}

// Stopping the server ends the connections it holds: a callback whose head completes after the
// stop gets no answer, and nothing is delivered.
TEST(LoopbackServer, StoppingEndsOpenConnections) {
  LoopRuntime loop;
  LoopbackServerOptions options;
  // Long enough that the head's deadline is not what ends the connection in a normal run; the stop
  // must do it.
  options.read_limit = 30s;
  RunningServer server(loop, options);
  const int fd = connect_to(server.port);
  ASSERT_GE(fd, 0);
  // One line end only: the blank line that would complete the head is still missing and is sent
  // after the stop.
  const std::string start = "GET /?code=late HTTP/1.1\r\n";
  ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(start.size()));
  // The server has the connection once its next read of it is pending; a 404 proves it serves.
  EXPECT_EQ(exchange(server.port, "GET /x HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 404", 0), 0u);
  server.stop(loop);
  // The late bytes may go out only once the server has ended. Sent earlier, they could complete
  // the head in time and be answered as a normal callback.
  ASSERT_TRUE(eventually([&] { return server.ended->load(); }, 30s))
      << "the server did not end within 30 s of the stop";
  (void)::send(fd, "\r\n", 2, MSG_NOSIGNAL);
  const std::string answer = read_all(fd);
  ::close(fd);
  EXPECT_TRUE(answer == "" || answer == "<reset>") << answer;
  EXPECT_EQ(*server.delivered, 0);
}

// Fixture of the sign-in tests: one HTTP server serves the whole suite, while each test gets its
// own loop. Tests make their sessions with `make`, obtain an id and a port from `prepare`, and
// pass the id to `authorize`.
class OAuthTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::without_proxies();
    server = std::make_unique<HttpServer>(pki().local);
  }
  static void TearDownTestSuite() { server.reset(); }
  // A zero here ends each test before its body runs, instead of letting it fail later with a
  // misleading error.
  void SetUp() override { ASSERT_NE(server->http, 0); }

  std::shared_ptr<OAuthSessions> make(OAuthOptions options = {}) {
    return std::make_shared<OAuthSessions>(loop.rt(), std::move(options));
  }
  static std::pair<std::string, std::uint16_t> prepare(const std::shared_ptr<OAuthSessions> &s) {
    auto r = oauth_prepare(s);
    EXPECT_TRUE(r.ok()) << r.error();
    const std::string uri = (*r)["redirectUri"];
    return {(*r)["id"], static_cast<std::uint16_t>(std::stoi(uri.substr(uri.rfind(':') + 1)))};
  }
  async::Task<Result<nlohmann::ordered_json>> authorize(std::shared_ptr<OAuthSessions> s,
                                                        std::string id, std::string url) {
    // Starts the sign-in on the loop and returns at once, so a test can play the browser or cancel
    // meanwhile. The arguments are captured by value because the lambda may run after this
    // function has returned.
    return loop.rt().spawn([s, id, url] { return oauth_authorize(s, id, url, nullptr); });
  }

  static inline std::unique_ptr<HttpServer> server;
  LoopRuntime loop;
};

TEST_F(OAuthTest, BrowserScriptCompletesTheSignIn) {
  testing_support::TempDir dir("quelt-browser");
  testing::use_browser_script(dir.path());

  auto s = make();
  auto [id, port] = prepare(s);
  // The path `/cb` is not part of the prepared redirect URI. The loopback server decides by the
  // `code` or `error` parameter, so any path in front of the query will do.
  const std::string redirect = "http://localhost:" + std::to_string(port) + "/cb?state=s1&code=abc";
  auto done = authorize(s, id, testing::authorize_url(*server, redirect)).wait_for(60s);
  // The result has three layers: the optional is empty when the wait ran out, the next one tells
  // whether the task itself succeeded, and the innermost is the answer of `oauth_authorize`. Hence
  // `***done` for the JSON value.
  ASSERT_TRUE(done.has_value()) << "the sign-in did not end";
  ASSERT_TRUE(done->ok());
  ASSERT_TRUE((*done)->ok()) << (*done)->error();
  EXPECT_EQ((***done)["callbackUrl"], redirect);
  // A finished sign-in leaves nothing behind: its session is gone from the table and its port
  // refuses connections.
  EXPECT_EQ(s->size(), 0u);
  EXPECT_EQ(exchange(port, "GET /?code=1 HTTP/1.1\r\n\r\n"), "<refused>") << "listeners closed";
}

TEST_F(OAuthTest, LoopbackAnswersAndOneCallback) {
  // The opener may run on another thread than the test, so the recorded link is shared together
  // with the mutex that guards it.
  auto opened = std::make_shared<std::pair<std::mutex, std::string>>();
  OAuthOptions options;
  // No browser is started: the link is recorded, success is reported, and the test sends the
  // browser's requests itself.
  options.open_browser = [opened](std::string_view link) {
    std::lock_guard lock(opened->first);
    opened->second = link;
    return Status();
  };
  auto s = make(options);
  auto [id, port] = prepare(s);
  // The URL is refused before the session is used up, so the same id can still be authorized
  // below.
  EXPECT_EQ(
      loop.run([s, id = id] { return oauth_authorize(s, id, "http://example.com/", nullptr); })
          ->error(),
      "only https URLs are allowed");
  auto waiting = authorize(s, id, " HTTPS://Auth.Example:443/authorize?q=a b");
  // The browser opens once the first authorize holds the listeners.
  auto browser_opened = [&opened] {
    std::lock_guard lock(opened->first);
    return !opened->second.empty();
  };
  ASSERT_TRUE(eventually(browser_opened, 60s)) << "the first authorize never opened the browser";
  // The first authorize already holds this id, so a second one is turned away without disturbing
  // it; the callback further down still reaches the first.
  EXPECT_EQ(loop.run([s, id = id] { return oauth_authorize(s, id, "https://a.example/", nullptr); })
                ->error(),
            "this sign-in already ran");
  // A request without a callback parameter, such as a browser's own fetch of an icon, gets a 404
  // and leaves the sign-in waiting.
  const std::string not_found = exchange(port, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(not_found.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << not_found;
  EXPECT_NE(not_found.find("Content-Length: 0\r\n"), std::string::npos);
  // These two carry a `code`, but their request lines are rejected as in the RequestTarget test,
  // so they must neither be answered nor complete the sign-in.
  EXPECT_EQ(exchange(port, "POST /?code=1 HTTP/1.1\r\n\r\n"), "") << "closed without an answer";
  EXPECT_EQ(exchange(port, "GET  /?code=1 HTTP/1.1\r\n\r\n"), "");
  const std::string page = exchange(port, "GET /?code=xyz&state=q HTTP/1.1\r\n\r\n");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(page.find("Content-Length: 549\r\n"), std::string::npos);
  auto done = waiting.wait_for(30s);
  ASSERT_TRUE(done.has_value());
  ASSERT_TRUE((*done)->ok()) << (*done)->error();
  EXPECT_EQ((***done)["callbackUrl"],
            "http://localhost:" + std::to_string(port) + "/?code=xyz&state=q");
  {
    std::lock_guard lock(opened->first);
    // Traced from the input: the leading space is dropped, scheme and host become lower case,
    // `:443` goes as the default port of https, and the space in "a b" becomes `%20`.
    EXPECT_EQ(opened->second, "https://auth.example/authorize?q=a%20b")
        << "the browser gets the URL that was checked, as the parser writes it";
  }
  // Once the sign-in has finished its id is forgotten, so the answer changes from "already ran" to
  // "unknown".
  EXPECT_EQ(loop.run([s, id = id] { return oauth_authorize(s, id, "https://a.example/", nullptr); })
                ->error(),
            "unknown sign-in");
}

TEST_F(OAuthTest, CancelWhileTheBrowserOpens) {
  std::atomic<bool> release{false}, opening{false};
  OAuthOptions options;
  options.open_browser = [&release, &opening](std::string_view) {
    opening = true;
    // Holds the opener until the test releases it, with a limit so that a failing test cannot
    // block it for good.
    eventually([&release] { return release.load(); }, 30s);
    return Status();
  };
  auto s = make(options);
  auto [id, port] = prepare(s);
  auto waiting = authorize(s, id, "https://auth.example/");
  // The cancel comes while the browser is being opened, however late the opening starts.
  ASSERT_TRUE(eventually([&] { return opening.load(); }, 30s)) << "the browser was never opened";
  cancel_oauth_session(*s, id);
  // The release comes after this wait, so the sign-in is cancelled without the test letting the
  // opener return first.
  auto done = waiting.wait_for(60s);
  release = true;
  ASSERT_TRUE(done.has_value()) << "the cancel did not end the sign-in";
  EXPECT_EQ((*done)->error(), "cancelled");
  // The listeners are closed before the sign-in answers.
  EXPECT_EQ(exchange(port, "GET /?code=1 HTTP/1.1\r\n\r\n"), "<refused>");
  cancel_oauth_session(*s, id);  // twice, and unknown ids, change nothing
  cancel_oauth_session(*s, "nope");
}

TEST_F(OAuthTest, TimeOutBrowserFailureAndCancelBeforeAuthorize) {
  OAuthOptions options;
  // Nobody calls back in this part and the opener succeeds at once, so the 300 ms limit is what
  // ends the sign-in. It reports the same "cancelled" as an explicit cancel.
  options.answer_limit = 300ms;
  options.open_browser = [](std::string_view) { return Status(); };
  auto s = make(options);
  auto first = prepare(s);
  auto timed = authorize(s, first.first, "https://auth.example/").wait_for(60s);
  ASSERT_TRUE(timed.has_value()) << "the time limit did not end the sign-in";
  EXPECT_EQ((*timed)->error(), "cancelled");

  OAuthOptions failing;
  // The opener's own text is kept behind a fixed prefix, so "boom" comes out as "the browser did
  // not open: boom".
  failing.open_browser = [](std::string_view) -> Status { return make_error("boom"); };
  auto f = make(failing);
  auto second = prepare(f);
  auto refused = authorize(f, second.first, "https://auth.example/").wait_for(60s);
  ASSERT_TRUE(refused.has_value()) << "the opener's failure did not end the sign-in";
  EXPECT_EQ((*refused)->error(), "the browser did not open: boom");

  auto third = prepare(f);
  // The listeners are open from the prepare on, so a cancel before any authorize has to close
  // them. It also removes the session, which is why the later authorize says "unknown sign-in" and
  // not "cancelled".
  cancel_oauth_session(*f, third.first);
  EXPECT_EQ(exchange(third.second, "GET /?code=1 HTTP/1.1\r\n\r\n"), "<refused>");
  auto gone = authorize(f, third.first, "https://auth.example/").wait_for(60s);
  ASSERT_TRUE(gone.has_value()) << "authorizing a cancelled sign-in did not answer";
  EXPECT_EQ((*gone)->error(), "unknown sign-in");
}

// A sign-in still waiting for its answer when its runtime ends goes with the runtime: its
// coroutine, the session and the listeners are freed, not kept by one another.
TEST_F(OAuthTest, ASignInStillWaitingEndsWithItsRuntime) {
  // Weak pointers watch the objects without keeping them alive; a cycle between coroutine, session
  // and listeners would leave them unexpired after the block.
  std::weak_ptr<OAuthSessions> sessions;
  std::weak_ptr<OAuthSession> session;
  {
    // Declared first in the block, so it is destroyed last, after the test's own `waiting` and `s`
    // have let go of their references.
    LoopRuntime own;
    auto opened = std::make_shared<std::atomic<bool>>(false);
    OAuthOptions options;
    options.open_browser = [opened](std::string_view) {
      *opened = true;
      return Status();
    };
    auto s = std::make_shared<OAuthSessions>(own.rt(), std::move(options));
    auto [id, port] = prepare(s);
    sessions = s;
    session = *s->find(id);
    auto waiting = own.rt().spawn(
        [s, id = id] { return oauth_authorize(s, id, "https://auth.example/", nullptr); });
    // Waits for the session's own `opened` state and not just for the opener's flag, so the
    // coroutine is past the opening and waits for its callback when the runtime ends.
    eventually([&] { return session.lock()->state.get().value.opened; }, 60s);
    ASSERT_TRUE(*opened) << "the browser was never opened";
    EXPECT_FALSE(waiting.done());
  }
  EXPECT_TRUE(session.expired()) << "the waiting sign-in outlived its runtime";
  EXPECT_TRUE(sessions.expired());
}

TEST_F(OAuthTest, TimeLimitCountsFromTheBrowsersOpening) {
  std::atomic<bool> release{false};
  OAuthOptions options;
  options.answer_limit = 500ms;
  options.open_browser = [&release](std::string_view) {
    eventually([&release] { return release.load(); }, 30s);
    return Status();
  };
  auto s = make(options);
  auto waiting = authorize(s, prepare(s).first, "https://auth.example/");
  // Three times the limit of 500 ms: a clock started with the authorize would have ended the
  // sign-in by now. After the release the limit starts and ends it.
  EXPECT_FALSE(waiting.wait_for(1500ms).has_value()) << "the limit ran while the browser opened";
  release = true;
  auto done = waiting.wait_for(30s);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ((*done)->error(), "cancelled");
}

TEST_F(OAuthTest, PreparedSessionsAreBounded) {
  OAuthOptions options;
  options.max_prepared = 3;
  auto s = make(options);
  std::vector<std::string> ids;
  // With room for three, preparing five pushes out earlier ones: the first id is no longer found
  // and the last one is.
  for (int i = 0; i < 5; ++i) ids.push_back(prepare(s).first);
  EXPECT_EQ(s->size(), 3u);
  EXPECT_FALSE(s->find(ids[0]).ok());
  EXPECT_TRUE(s->find(ids[4]).ok());
}

TEST_F(OAuthTest, TokenPosts) {
  OAuthOptions options;
  // A short limit for the whole request, so that the `/never` post at the end fails quickly.
  options.post_total_limit = 500ms;
  auto s = make(options);
  auto post = [&](std::string url, std::string form) {
    return loop.run([s, url, form] { return oauth_post(s, url, form); });
  };
  // The form is already encoded by the caller. The echo shows that it is sent byte for byte: `%20`
  // is neither decoded nor encoded again.
  auto echoed = post(server->url("/echo", true, "localhost"), "grant_type=code&code=a%20b");
  ASSERT_TRUE(echoed->ok()) << echoed->error();
  EXPECT_EQ((**echoed)["status"], 200);
  // The reply's `body` is text, here a JSON document in which the test server describes the
  // request it received, so it is parsed a second time.
  auto echo = nlohmann::json::parse((**echoed)["body"].get<std::string>());
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["body"], "grant_type=code&code=a%20b");
  std::map<std::string, std::string> sent;
  for (const auto &h : echo["headers"]) sent[h[0].get<std::string>()] = h[1].get<std::string>();
  EXPECT_EQ(sent["Content-Type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(sent["Accept"], "application/json");

  auto empty = post(server->url("/echo"), "");
  ASSERT_TRUE(empty->ok()) << empty->error();
  EXPECT_EQ(nlohmann::json::parse((**empty)["body"].get<std::string>())["body"], "");

  auto moved = post(server->url("/redirect?n=1"), "a=1");
  ASSERT_TRUE(moved->ok()) << moved->error();
  // A redirect is a normal result with its own status and body, not an error, and the form is not
  // sent on to another address.
  EXPECT_EQ((**moved)["status"], 302) << "redirects are not followed";
  EXPECT_EQ((**moved)["body"], "moved");

  EXPECT_EQ(post("http://auth.example/token", "a=1")->error(), "only https URLs are allowed");
  const std::string never = server->url("/never");
  // Running into the time limit is reported as a send error that names the URL.
  EXPECT_EQ(post(never, "a=1")->error(), "error sending request for url (" + never + ")");
}

}  // namespace
}  // namespace quelt::net
