// net_fetch, net_read and net_cancel against the local HTTP and HTTPS server of
// tests/support/net.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "net/net_fetches.hpp"
#include "net/oauth_sessions.hpp"
#include "tests/net/net_test_support.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/peak_memory.hpp"

namespace quelt::net {
namespace {

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::LoopRuntime;
using testing::pki;
using testing_support::eventually;

// A reply frame taken apart: the fields of its header, and its payload as text.
struct Reply {
  int status = 0;
  std::string status_text;
  // A list of pairs rather than a map, so that repeated names and their order can be checked.
  std::vector<std::pair<std::string, std::string>> headers;
  bool streaming = false;
  std::string body;
  nlohmann::json echo() const { return nlohmann::json::parse(body); }
  // Compares names exactly, so callers have to give them in lower case, the form in which replies
  // list them.
  bool has_header(const std::string &name) const {
    for (const auto &h : headers)
      if (h.first == name) return true;
    return false;
  }
};

// One request as a page would send it. Tests set only the members that matter to them. The default
// id can be used again and again within a test because a request that was read whole leaves its id
// free, but two requests running at the same time need different ids.
struct Call {
  std::string id = "f1";
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string redirect = "follow";
  std::string body;
};

// The server is started once and shared by all tests of the suite, while the loop and the fetch
// state are new for each test. Tests that need other limits replace the state before they send
// anything.
class FetchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::without_proxies();
    shared_server = std::make_unique<HttpServer>(pki().local);
  }
  static void TearDownTestSuite() { shared_server.reset(); }
  void SetUp() override {
    ASSERT_TRUE(pki().pki.ok());
    // A port of 0 means that the server is not listening, and each request would then fail for a
    // reason that has nothing to do with the test.
    ASSERT_NE(server().http, 0) << "the HTTP server did not start";
  }
  static HttpServer &server() { return *shared_server; }
  static inline std::unique_ptr<HttpServer> shared_server;

  // Packs the request the way the page side does: a JSON head with the headers as pairs of name
  // and value, followed by the raw body.
  Bytes request_frame(const Call &c) {
    frame::Json head = frame::Json::object();
    head["id"] = c.id;
    head["url"] = c.url;
    head["method"] = c.method;
    head["headers"] = frame::Json::array();
    for (const auto &[n, v] : c.headers) head["headers"].push_back(frame::Json::array({n, v}));
    head["redirect"] = c.redirect;
    return testing::frame(head, c.body);
  }
  // A failed fetch passes through with its text unchanged, so that tests can compare it word for
  // word. Only a frame that cannot be decoded gets a text of its own.
  Result<Reply> decode(Result<Bytes> bytes) {
    if (!bytes.ok()) return std::move(bytes).take_error();
    auto frame = frame::decode_store_frame(*bytes);
    if (!frame.ok()) return make_error("bad reply frame: " + frame.error());
    Reply r;
    r.status = frame->header["status"].get<int>();
    r.status_text = frame->header["statusText"].get<std::string>();
    for (const auto &pair : frame->header["headers"])
      r.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    r.streaming = frame->header["streaming"].get<bool>();
    r.body = std::string(as_text(frame->payload));
    return r;
  }
  // Runs a fetch on the loop and waits for its reply. The outcome has two layers, that of running
  // the call and that of the fetch itself, and an error from either comes out as the error of the
  // one returned result. The lambda holds copies of the state pointer and the frame, so it does
  // not depend on this function's locals.
  Result<Reply> fetch_now(const Call &c) {
    auto body = request_frame(c);
    auto s = state;
    auto r = loop.run([s, body] { return fetch(s, body); });
    if (!r.ok()) return std::move(r).take_error();
    return decode(std::move(r).value());
  }
  // Starts a fetch without waiting, so that a test can act while it runs. The task still carries
  // both layers of the result, which callers have to check one after the other.
  async::Task<Result<Bytes>> fetch_later(const Call &c) {
    auto body = request_frame(c);
    auto s = state;
    return loop.rt().spawn([s, body] { return fetch(s, body); });
  }
  // Reads the next piece of a streamed body. An empty string is the end of the stream, not an
  // error; reading again after it gives an error.
  Result<std::string> read(const std::string &id) {
    auto s = state;
    auto r = loop.run([s, id] { return read_fetch(s, id); });
    if (!r.ok()) return std::move(r).take_error();
    if (!r->ok()) return std::move(*r).take_error();
    return std::string(as_text(**r));
  }

  // Declared before the state, which is constructed from this loop's runtime. Members are
  // destroyed in reverse order, so the runtime is still there when the fixture lets go of the
  // state.
  LoopRuntime loop;
  std::shared_ptr<NetFetches> state = std::make_shared<NetFetches>(loop.rt());
};

TEST_F(FetchTest, HeadersSentAndReceived) {
  auto r = fetch_now({.url = server().url("/echo"),
                      .method = "get",
                      .headers = {{"X-Test", "1"},
                                  {"Cookie", "c=1"},
                                  {"Sec-Fetch-Mode", "cors"},
                                  {"x-sec-token", "t"},
                                  {"X-Empty", ""}}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->status_text, "OK");
  EXPECT_FALSE(r->streaming);
  auto echo = r->echo();
  EXPECT_EQ(echo["method"], "get") << "a lower-case method goes out as written";
  std::map<std::string, std::string> sent;
  for (const auto &h : echo["headers"]) sent[h[0].get<std::string>()] = h[1].get<std::string>();
  EXPECT_EQ(sent["X-Test"], "1");
  EXPECT_EQ(sent["x-sec-token"], "t");
  // Tested by presence, because looking up a missing name in the map would give the same empty
  // string.
  EXPECT_TRUE(sent.count("X-Empty"));
  // Cookie and `Sec-Fetch-Mode` are dropped without failing the request. `x-sec-token` got through
  // above, so having `sec-` somewhere inside a name is not enough to lose it.
  EXPECT_FALSE(sent.count("Cookie"));
  EXPECT_FALSE(sent.count("Sec-Fetch-Mode"));
  EXPECT_FALSE(sent.count("Expect"));
  EXPECT_EQ(sent["User-Agent"], shell_user_agent());

  auto listed = fetch_now({.id = "f2", .url = server().url("/headers")});
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::vector<std::string> names;
  for (const auto &h : listed->headers) names.push_back(h.first);
  EXPECT_EQ(names,
            (std::vector<std::string>{"server", "date", "x-a", "x-a", "x-b", "content-length"}))
      << "Set-Cookie and the non-ASCII value are left out; values of a name stay together";

  auto odd = fetch_now({.id = "f3", .url = server().url("/status?code=299")});
  ASSERT_TRUE(odd.ok()) << odd.error();
  EXPECT_EQ(odd->status, 299);
  EXPECT_EQ(odd->status_text, "") << "the server's own phrase is not used";
}

TEST_F(FetchTest, BodiesAndMethodsAcrossRedirects) {
  auto posted = fetch_now({.url = server().url("/echo"), .method = "POST", .body = "a=1"});
  ASSERT_TRUE(posted.ok()) << posted.error();
  EXPECT_EQ(posted->echo()["body"], "a=1");

  // A body carries the Content-Type the page gave, and none when it gave none.
  auto header_sent = [](const nlohmann::json &echo, const std::string &name) {
    // The optional keeps a header that was not sent apart from one that was sent empty. Names are
    // lowered before the comparison, which is how `content-TYPE` is found further down.
    std::optional<std::string> found;
    for (const auto &h : echo["headers"])
      if (ascii_lower(h[0].get<std::string>()) == name) found = h[1].get<std::string>();
    return found;
  };
  EXPECT_EQ(header_sent(posted->echo(), "content-type"), std::nullopt);
  auto put = fetch_now({.url = server().url("/echo"), .method = "PUT", .body = "\x01\x02"});
  ASSERT_TRUE(put.ok()) << put.error();
  EXPECT_EQ(header_sent(put->echo(), "content-type"), std::nullopt);
  auto typed = fetch_now({.url = server().url("/echo"),
                          .method = "POST",
                          .headers = {{"content-TYPE", "application/json"}},
                          .body = "{}"});
  ASSERT_TRUE(typed.ok()) << typed.error();
  EXPECT_EQ(header_sent(typed->echo(), "content-type"), "application/json");

  struct Case {
    int code;
    const char *method;
    const char *arrived;
    const char *body;
  };
  // After 302 and 303 a POST arrives as a GET without its body. 307 and 308 repeat the request, so
  // method and body both arrive as they were sent.
  for (const Case c : {Case{303, "POST", "GET", ""}, Case{302, "POST", "GET", ""},
                       Case{307, "POST", "POST", "keep"}, Case{308, "PUT", "PUT", "keep"}}) {
    auto r = fetch_now({.url = server().url("/redirect?n=1&code=" + std::to_string(c.code)),
                        .method = c.method,
                        .body = "keep"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->echo()["method"], c.arrived) << c.code;
    EXPECT_EQ(r->echo()["body"], c.body) << c.code;
  }
}

TEST_F(FetchTest, RedirectModesAndLimit) {
  // Ten redirects are the most that are followed, and this chain uses all of them.
  auto ten = fetch_now({.url = server().url("/redirect?n=10")});
  ASSERT_TRUE(ten.ok()) << ten.error();
  EXPECT_EQ(ten->echo()["path"], "/echo");

  // The count in the path goes down by one at each hop. From 11, the tenth redirect leads to
  // `n=1`, and the answer there would be the eleventh. The error therefore names that last address
  // and not the one the page asked for.
  auto eleven = fetch_now({.url = server().url("/redirect?n=11")});
  ASSERT_FALSE(eleven.ok());
  EXPECT_EQ(eleven.error(),
            "error following redirect for url (" + server().url("/redirect?n=1&code=302") + ")");

  // Only the exact word `follow` follows redirects. With the capital letter the mode acts like
  // `manual`, and the page gets the 302 itself with its location and body.
  for (const char *mode : {"manual", "Follow"}) {
    auto manual = fetch_now({.url = server().url("/redirect?n=1"), .redirect = mode});
    ASSERT_TRUE(manual.ok()) << manual.error();
    EXPECT_EQ(manual->status, 302);
    EXPECT_EQ(manual->status_text, "Found");
    EXPECT_TRUE(manual->has_header("location"));
    EXPECT_EQ(manual->body, "moved");
  }
  auto refused = fetch_now({.url = server().url("/redirect?n=1"), .redirect = "error"});
  EXPECT_EQ(refused.error(), "redirect refused (redirect: \"error\")");
  // This mode refuses a redirect, not the request: an answer that does not redirect comes through
  // as usual.
  auto fine = fetch_now({.url = server().url("/echo"), .redirect = "error"});
  EXPECT_TRUE(fine.ok());
}

TEST_F(FetchTest, CredentialsStayWithTheirOrigin) {
  const std::vector<std::pair<std::string, std::string>> headers = {{"Authorization", "Bearer x"}};
  // The path sends a redirect to the address it is given. Here the target is on the same origin,
  // so the Authorization header goes along and shows up in the echoed request.
  auto same = fetch_now({.url = server().url("/to?url=/echo"), .headers = headers});
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_NE(same->body.find("Bearer x"), std::string::npos);
  // The same server under another host name. That alone makes it a different origin, so the header
  // must be gone after the redirect.
  const std::string other = server().url("/echo", false, "localhost");
  auto crossed = fetch_now({.url = server().url("/to?url=" + other), .headers = headers});
  ASSERT_TRUE(crossed.ok()) << crossed.error();
  EXPECT_EQ(crossed->body.find("Bearer x"), std::string::npos) << crossed->body;
}

TEST_F(FetchTest, CompressedBodiesAreDecoded) {
  std::string hello;
  for (int i = 0; i < 20; ++i) hello += "compressed hello ";
  for (const char *path : {"/gzip", "/br"}) {
    auto r = fetch_now({.url = server().url(path)});
    ASSERT_TRUE(r.ok()) << path << ": " << r.error();
    EXPECT_EQ(r->body, hello) << path;
    EXPECT_FALSE(r->has_header("content-encoding")) << path;
  }
  // The length is given because the bytes contain zeros, and a string made from the bare literal
  // would end at the first of them. Nine bytes come before the five letters, which makes 14.
  const std::string zstd_hello("\x28\xb5\x2f\xfd\x20\x05\x29\x00\x00hello", 14);
  struct Case {
    const char *query;
    std::string body;
    bool decoded;
  };
  // Only the offered codings are undone; any other body reaches the page as sent, labelled.
  const Case cases[] = {
      {"ce=zstd&kind=zstd", zstd_hello, false},         {"ce=foo&kind=zstd", zstd_hello, false},
      {"ce=gzip,%20zstd&kind=zstd", zstd_hello, false}, {"ce=GZIP&kind=gzip", hello, true},
      {"ce=identity,%20gzip&kind=gzip", hello, true},
  };
  for (const auto &c : cases) {
    auto r = fetch_now({.url = server().url(std::string("/coded?") + c.query)});
    ASSERT_TRUE(r.ok()) << c.query << ": " << r.error();
    EXPECT_EQ(r->body, c.body) << c.query;
    // Content-Encoding and Content-Length describe the bytes as they were sent. They are removed
    // when the body was decoded and kept when it was not. One coding that is not undone leaves the
    // whole body alone: `gzip, zstd` arrives untouched, while `identity, gzip` and `GZIP` are
    // decoded.
    EXPECT_EQ(r->has_header("content-encoding"), !c.decoded) << c.query;
    EXPECT_EQ(r->has_header("content-length"), !c.decoded) << c.query;
  }
}

TEST_F(FetchTest, HttpsWithTheSystemTrust) {
  auto r = fetch_now({.url = server().url("/echo", true, "localhost")});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  // A second server with the other certificate, asked for the same host name. The request must
  // fail, and the error gives only the address, not the reason.
  HttpServer wrong(pki().other);
  const std::string url = wrong.url("/echo", true, "localhost");
  auto refused = fetch_now({.id = "f2", .url = url});
  EXPECT_EQ(refused.error(), "error sending request for url (" + url + ")");
}

// Behind an HTTPS proxy (a separate process that tunnels CONNECT), the responses are the
// server's: its status, its redirects, its event stream; token posts likewise.
TEST_F(FetchTest, ThroughAnHttpsProxy) {
  testing::ChildProcess proxy({"python3", testing::support_file("connect_proxy.py")});
  // The proxy prints its port after this word, and what follows the word is used to build the
  // proxy's address.
  auto port = proxy.wait_for("PROXY ");
  ASSERT_TRUE(port.has_value()) << "the proxy did not start";
  const std::string proxy_url = "http://127.0.0.1:" + *port;
  ::setenv("HTTPS_PROXY", proxy_url.c_str(), 1);
  ::setenv("https_proxy", proxy_url.c_str(), 1);

  auto missing = fetch_now({.url = server().url("/nothing-here", true, "localhost")});
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "no such path");
  EXPECT_FALSE(missing->has_header("proxy-agent")) << "the proxy's head is not the response's";
  // The reply alone would look the same without a proxy, so the proxy's own report shows that the
  // request went through it.
  EXPECT_TRUE(proxy.wait_for("TUNNEL ").has_value()) << "the request did not use the proxy";

  auto moved = fetch_now({.id = "f2", .url = server().url("/redirect?n=2", true, "localhost")});
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->echo()["path"], "/echo");

  auto stream = fetch_now({.id = "s", .url = server().url("/sse?n=2&gap=10", true, "localhost")});
  ASSERT_TRUE(stream.ok()) << stream.error();
  EXPECT_TRUE(stream->streaming);
  std::string all;
  // Two events need only a few reads. The bound makes a stream that keeps delivering fail the
  // comparison below instead of looping on.
  for (int i = 0; i < 100; ++i) {
    auto piece = read("s");
    ASSERT_TRUE(piece.ok()) << piece.error();
    if (piece->empty()) break;
    all += *piece;
  }
  EXPECT_EQ(all, "data: event 0\n\ndata: event 1\n\n");

  auto sessions = std::make_shared<OAuthSessions>(loop.rt());
  // By address, so that its tunnel is told apart from the fetches' tunnels to localhost.
  const std::string token_url = server().url("/status?code=400", true);
  auto posted = loop.run([sessions, token_url] { return oauth_post(sessions, token_url, "a=1"); });
  ASSERT_TRUE(posted.ok() && posted->ok()) << (posted.ok() ? posted->error() : posted.error());
  // A 400 from the token address is an ordinary result that carries its status, not an error of
  // the post.
  EXPECT_EQ((**posted)["status"], 400);
  EXPECT_TRUE(proxy.wait_for("TUNNEL 127.0.0.1:").has_value())
      << "the token post did not use the proxy";
}

// Bodies read whole share one budget across requests: of four 3 MiB bodies held at the same
// time (the server holds back each one's last byte) only three fit in 10 MiB; the fourth fails
// with the limit named, the others complete, and every byte is given back.
TEST_F(FetchTest, BodiesHeldInMemoryShareOneBudget) {
  // Three bodies take 9 MiB of the 10, and a fourth would need 12. Which request loses depends on
  // timing, so the test finds out instead of expecting a certain one.
  auto budget = std::make_shared<BodyBudget>(std::size_t{10} << 20);
  NetFetchesOptions options;
  options.body_budget = budget;
  state = std::make_shared<NetFetches>(loop.rt(), options);
  constexpr int kCount = 4;
  std::vector<async::Task<Result<Bytes>>> calls;
  for (int i = 0; i < kCount; ++i)
    calls.push_back(fetch_later(
        {.id = "b" + std::to_string(i), .url = server().url("/big?kb=3072&key=budget")}));

  // The refused one ends while the others still wait for their last byte.
  std::optional<int> refused;
  // Polls until one call has ended and remembers its index. The others cannot end yet, as the
  // server has not been told to release their last byte, so the first finished call is the refused
  // one.
  eventually(
      [&] {
        for (int i = 0; i < kCount && !refused; ++i)
          if (calls[i].done()) refused = i;
        return refused.has_value();
      },
      60s);
  ASSERT_TRUE(refused.has_value()) << "no request was refused within 60 s";
  // The task is known to be done, so a wait of no length is enough to take its result.
  auto failed = *calls[*refused].wait_for(0ms);
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->error(), "response bodies held in memory would pass 10 MiB for url (" +
                                 server().url("/big?kb=3072&key=budget") + ")");

  // Uses the same key as the held bodies, which lets the server send their last bytes. It has to
  // come after the refusal was seen, or the others could finish and make room.
  auto released = fetch_now({.id = "r", .url = server().url("/release?key=budget")});
  ASSERT_TRUE(released.ok()) << released.error();
  for (int i = 0; i < kCount; ++i) {
    if (i == *refused) continue;
    auto done = calls[i].wait_for(60s);
    ASSERT_TRUE(done.has_value()) << "request " << i << " did not end";
    ASSERT_TRUE(done->ok());
    auto reply = decode(std::move(**done));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->body.size(), std::size_t{3} << 20);
  }
  // Waits instead of checking at once, because bytes may be given back a moment after the replies
  // have arrived.
  eventually([&] { return budget->used() == 0; }, 30s);
  EXPECT_EQ(budget->used(), 0u) << "the bytes of finished requests are given back";
  // This body fits only when the budget really is empty: 8 MiB and a single leftover body of 3 MiB
  // would make 11.
  auto again = fetch_now({.id = "a", .url = server().url("/big?kb=8192")});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->body.size(), std::size_t{8} << 20);
  // Printed for information only; no expectation depends on it.
  std::printf("peak memory of the test process: %ld MiB\n", testing_support::peak_resident_mib());
}

TEST_F(FetchTest, RequestsRefusedBeforeSending) {
  EXPECT_EQ(fetch_now({.url = "ftp://127.0.0.1/x"}).error(), "unsupported scheme ftp");
  EXPECT_EQ(fetch_now({.url = server().url("/echo"), .method = ""}).error(), "invalid HTTP method");
  // A line break in a header value would start a new header line, so the request is refused before
  // it is built.
  EXPECT_EQ(fetch_now({.url = server().url("/echo"), .headers = {{"X-Bad", "a\nb"}}}).error(),
            "builder error");
  // The scheme is recognised whatever its case, so this one goes out.
  auto upper = fetch_now({.url = "HTTP://127.0.0.1:" + std::to_string(server().http) + "/echo"});
  EXPECT_TRUE(upper.ok()) << upper.error();
  // This covers the successful request as well, whose entry ended when its body had been read
  // whole.
  EXPECT_EQ(state->size(), 0u) << "failed requests leave nothing registered";
}

TEST_F(FetchTest, EventStreamReadPieceByPiece) {
  auto r = fetch_now({.id = "s", .url = server().url("/sse?n=4&gap=30")});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->streaming);
  // For a stream the reply brings only the head. The body has to be fetched with reads.
  EXPECT_EQ(r->body, "");
  std::string all;
  int pieces = 0;
  for (;;) {
    auto piece = read("s");
    ASSERT_TRUE(piece.ok()) << piece.error();
    if (piece->empty()) break;
    all += *piece;
    ++pieces;
  }
  EXPECT_EQ(all, "data: event 0\n\ndata: event 1\n\ndata: event 2\n\ndata: event 3\n\n");
  // Several events may have arrived by the time of one read, so four events do not have to mean
  // four pieces.
  EXPECT_GE(pieces, 2) << "the body arrives in pieces";
  // The empty piece ended the stream and removed its entry, so the id is unknown from then on.
  EXPECT_EQ(read("s").error(), "unknown or finished request");

  // The same path with another content type is read whole, so the type of the answer decides
  // whether it streams.
  auto plain = fetch_now({.id = "p", .url = server().url("/sse?n=1&type=text/plain")});
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->streaming);
  EXPECT_EQ(plain->body, "data: event 0\n\n");
  EXPECT_EQ(read("p").error(), "unknown or finished request");
}

// The body of /numbered?n=<count>.
std::string numbered_events(int count) {
  std::string out;
  char number[16];
  for (int i = 0; i < count; ++i) {
    out += "data: ";
    // Each number takes eight characters, seven digits and a space. 8191 of them are 65528 bytes,
    // and `data: ` and the two line breaks add eight, so an event is exactly 64 KiB. Since the
    // event's number fills the whole event, a piece that is lost or out of place shows up wherever
    // it falls.
    std::snprintf(number, sizeof number, "%07d ", i);
    for (int k = 0; k < 8191; ++k) out += number;
    out += "\n\n";
  }
  return out;
}

// Where two texts first differ (the shorter one's length when it begins the other).
std::size_t first_difference(const std::string &a, const std::string &b) {
  // Two equal texts give their common length, and so does a text that merely begins the other.
  // Callers therefore have to compare the sizes as well.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return i;
  return n;
}

// A streamed body is read ahead of the page up to the read-ahead size, within the read-ahead
// budget of all streams, and one net_read carries all that has arrived, in order and exactly.
// Without room in that budget, or without read-ahead, the body still arrives whole, one
// delivery of the client at a time. The budget gets every byte back, at the end and when a
// filled stream is cancelled; the budget of bodies read whole is not touched.
TEST_F(FetchTest, StreamedBodyIsReadAheadWithinBoundsAndArrivesExactly) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  constexpr int kEvents = 128;  // 8 MiB
  const std::string url = server().url("/numbered?n=" + std::to_string(kEvents));
  const std::string want = numbered_events(kEvents);
  struct Case {
    const char *name;
    std::size_t budget;
    std::size_t read_ahead;
  };
  const Case cases[] = {
      {"read-ahead of 1 MiB", 64 * kMiB, kMiB},
      {"a budget without room", 0, kMiB},
      {"no read-ahead", 64 * kMiB, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto budget = std::make_shared<BodyBudget>(c.budget);
    auto whole = std::make_shared<BodyBudget>(64 * kMiB);
    NetFetchesOptions options;
    options.body_budget = whole;
    options.read_ahead_budget = budget;
    options.stream_read_ahead = c.read_ahead;
    state = std::make_shared<NetFetches>(loop.rt(), options);
    // True only for the first case. The second has no budget to hold anything and the third asks
    // for no read-ahead, so each of those makes a single pass and goes without the check that
    // waits for the buffer to fill.
    const bool ahead = c.budget >= c.read_ahead && c.read_ahead > 0;
    // With read-ahead, a second stream is filled and cancelled instead of read.
    for (int pass = 0; pass < (ahead ? 2 : 1); ++pass) {
      const bool cancel = pass == 1;
      const std::string id = cancel ? "cancelled" : "read";
      auto r = fetch_now({.id = id, .url = url});
      ASSERT_TRUE(r.ok()) << r.error();
      ASSERT_TRUE(r->streaming);
      // The server has far more to send than the read-ahead holds.
      if (ahead) {
        // Within one client delivery of the limit counts as full, because the next delivery may
        // not fit in what is left. No read has been made yet, so these bytes were taken in ahead
        // of the page.
        ASSERT_TRUE(
            eventually([&] { return budget->used() + kClientDeliveryMost >= c.read_ahead; }, 60s))
            << "the read-ahead did not fill within 60 s: " << budget->used() << " bytes";
        EXPECT_EQ(whole->used(), 0u) << "read-ahead is not counted with the bodies read whole";
      }
      if (cancel) {
        // The stream is full and unread at this point, so giving its bytes back depends on the
        // cancel alone.
        cancel_fetch(*state, id);
        EXPECT_TRUE(eventually([&] { return budget->used() == 0; }, 60s))
            << "a cancelled stream still holds " << budget->used() << " bytes of the budget";
        continue;
      }
      std::string all;
      std::size_t first = 0, largest = 0;
      for (;;) {
        auto piece = read(id);
        ASSERT_TRUE(piece.ok()) << piece.error();
        if (piece->empty()) break;
        // Nothing has been collected yet only at the first piece, and its size is checked
        // separately below.
        if (all.empty()) first = piece->size();
        largest = std::max(largest, piece->size());
        all += *piece;
        EXPECT_LE(budget->used(), c.read_ahead);
      }
      EXPECT_EQ(all.size(), want.size());
      // Comparing offsets instead of the texts keeps a failure readable, since each text is 8 MiB
      // long. The size check before it is needed because surplus bytes at the end would not show
      // here.
      EXPECT_EQ(first_difference(all, want), want.size()) << "the body arrives exactly, in order";
      EXPECT_LE(largest, std::max(c.read_ahead, kClientDeliveryMost));
      // The first read came after the buffer had filled, so it must bring all of it, less at most
      // one delivery. In the other two cases no piece may be larger than one delivery, which is
      // tighter than the general limit above.
      if (ahead)
        EXPECT_GE(first + kClientDeliveryMost, c.read_ahead)
            << "the first read carries all that was read ahead";
      else
        EXPECT_LE(largest, kClientDeliveryMost) << "one delivery at a time";
      EXPECT_EQ(budget->used(), 0u) << "the read bytes are given back";
      EXPECT_EQ(read(id).error(), "unknown or finished request");
    }
  }
}

TEST_F(FetchTest, CancelWhileReadWaits) {
  auto r = fetch_now({.id = "h", .url = server().url("/sse-hold")});
  ASSERT_TRUE(r.ok()) << r.error();
  // Takes the one event that has arrived, so that the next read finds nothing and has to wait.
  ASSERT_EQ(*read("h"), "data: first\n\n");
  auto s = state;
  auto waiting = loop.rt().spawn([s] { return read_fetch(s, "h"); });
  // Gives the read time to start waiting, so that the cancel meets a read in progress and not one
  // that has yet to begin.
  std::this_thread::sleep_for(50ms);
  cancel_fetch(*state, "h");
  auto ended = waiting.wait_for(30s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ((*ended)->error(), "cancelled");
  EXPECT_EQ(read("h").error(), "unknown or finished request");
}

TEST_F(FetchTest, CancelBeforeAndDuringARequest) {
  // No request has this id yet, so the cancel is kept as a marker. The next request with the id
  // uses it up and ends as cancelled, and the one after that runs normally.
  cancel_fetch(*state, "m");
  EXPECT_EQ(read("m").error(), "not a streamed response") << "a cancel marker";
  EXPECT_EQ(fetch_now({.id = "m", .url = server().url("/echo")}).error(), "cancelled");
  EXPECT_TRUE(fetch_now({.id = "m", .url = server().url("/echo")}).ok()) << "the marker is gone";

  auto never = fetch_later({.id = "n", .url = server().url("/never")});
  // The request has to be registered before the next lines, which depend on its id being taken.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(read("n").error(), "not a streamed response");
  // Only the newcomer is refused. The running request keeps its entry, so the cancel that follows
  // still reaches it.
  EXPECT_EQ(fetch_now({.id = "n", .url = server().url("/echo")}).error(), "duplicate request id");
  cancel_fetch(*state, "n");
  auto ended = never.wait_for(30s);
  ASSERT_TRUE(ended.has_value()) << "a request to a server that never answers ends on cancel";
  ASSERT_TRUE(ended->ok());
  EXPECT_EQ((*ended)->error(), "cancelled");
  EXPECT_EQ(state->size(), 0u);
}

TEST_F(FetchTest, CancelRacingTheAnswer) {
  // Whichever side wins, the call ends with a reply or "cancelled" and leaves nothing behind.
  for (int i = 0; i < 20; ++i) {
    const std::string id = "r" + std::to_string(i);
    auto call = fetch_later({.id = id, .url = server().url("/echo")});
    // Even rounds cancel at once and odd rounds wait between 1 and 19 ms, which spreads the cancel
    // over different moments of the request.
    if (i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(i));
    // The cancel may come before the request is registered, leaving a marker that the request then
    // uses up. It may come while the request runs and end it, or after the reply, when the marker
    // stays behind. The last case is why a read below may say `not a streamed response`.
    cancel_fetch(*state, id);
    auto ended = call.wait_for(30s);
    ASSERT_TRUE(ended.has_value());
    ASSERT_TRUE(ended->ok());
    if (!(*ended)->ok()) {
      EXPECT_EQ((*ended)->error(), "cancelled");
    }
    // A cancel that came after the reply leaves a marker; nothing else stays registered.
    auto left = read(id);
    ASSERT_FALSE(left.ok());
    EXPECT_TRUE(left.error() == "unknown or finished request" ||
                left.error() == "not a streamed response")
        << left.error();
  }
}

// Cancel markers that no request consumes and streams that the page stopped reading are
// dropped after their time; the next registration sweeps them.
TEST_F(FetchTest, LeftoverEntriesAreCleanedUp) {
  NetFetchesOptions options;
  // Both lives are shorter than the 400 ms sleep below, so the two entries have run out when the
  // next request is registered.
  options.marker_life = 200ms;
  options.idle_stream_life = 300ms;
  state = std::make_shared<NetFetches>(loop.rt(), options);
  cancel_fetch(*state, "old");
  auto r = fetch_now({.id = "s", .url = server().url("/sse-hold")});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(*read("s"), "data: first\n\n");
  // The marker and the open stream. This needs the fetch above to register within the marker's 200
  // ms, or the marker would already have been swept.
  EXPECT_EQ(state->size(), 2u);
  std::this_thread::sleep_for(400ms);
  // Uses the id of the old marker on purpose. A marker still in force would end this request as
  // cancelled, so its success shows that the sweep comes before the id is looked up.
  auto after = fetch_now({.id = "old", .url = server().url("/echo")});
  ASSERT_TRUE(after.ok()) << "the old marker is gone: " << after.error();
  EXPECT_EQ(state->size(), 0u);
  EXPECT_EQ(read("s").error(), "unknown or finished request") << "the idle stream was closed";
}

}  // namespace
}  // namespace quelt::net
