// The framing probe: the decision table on header fields, and the request against a local
// server (allowed, refused by either header, redirects, an error status, a silent host).
#include "web_tiles/framing_probe.hpp"

#include <gtest/gtest.h>

#include "tests/web_tiles/local_site.hpp"

using namespace quelt::web_tiles;
using quelt::web_tiles::testing::LocalSite;
using namespace std::chrono_literals;

namespace {

// Checks the verdict on header lists alone, with no socket involved; the probe tests further down
// add what needs a server: which response's headers count and how a failed request is judged. A
// row fails on its own and the loop goes on, so one run shows every wrong verdict.
TEST(FramingDecision, Table) {
  struct Case {
    HeaderFields fields;
    bool refused;
  };
  // One X-Frame-Options field passes when its trimmed value is empty or allowall in any case, yet
  // two allowall fields together refuse. A comma inside a policy value starts a new policy, so in
  // "frame-ancestors *, 'self'" the 'self' is no longer a source of frame-ancestors and the page
  // stays allowed. Two separate policy fields both count, and the stricter one wins.
  const Case cases[] = {
      {{}, false},
      {{{"Content-Type", "text/html"}}, false},
      {{{"X-Frame-Options", "DENY"}}, true},
      {{{"x-frame-options", "sameorigin"}}, true},
      {{{"X-FRAME-OPTIONS", "allow-from https://a.example"}}, true},
      {{{"X-Frame-Options", " AllowAll \t"}}, false},
      {{{"X-Frame-Options",
         "\xC2\xA0"
         "ALLOWALL"}},
       false},  // Unicode white space trims too
      {{{"X-Frame-Options", ""}}, false},
      {{{"X-Frame-Options", "allowall"}, {"X-Frame-Options", "allowall"}}, true},
      {{{"Content-Security-Policy", "default-src 'self'; frame-ancestors *"}}, false},
      {{{"Content-Security-Policy", "frame-ancestors 'self'"}}, true},
      {{{"Content-Security-Policy", "frame-ancestors 'none'"}}, true},
      {{{"Content-Security-Policy", "frame-ancestors"}}, true},
      {{{"Content-Security-Policy", "frame-ancestors *.example.com"}}, true},
      {{{"Content-Security-Policy", "FRAME-ANCESTORS 'self'"}}, true},
      {{{"Content-Security-Policy", "frame-ancestors *"},
        {"content-security-policy", "frame-ancestors 'self'"}},
       true},
      {{{"Content-Security-Policy", "frame-ancestors *, 'self'"}}, false},
      {{{"Content-Security-Policy", ";;, ,script-src 'none'"}}, false},
      {{{"Content-Security-Policy-Report-Only", "frame-ancestors 'none'"}}, false},
      {{{"X-Frame-Options", "allowall"}, {"Content-Security-Policy", "frame-ancestors 'none'"}},
       true},
  };
  for (const auto &c : cases) {
    // The rows have no names, so the joined fields identify the failing one.
    std::string shown;
    for (auto &[n, v] : c.fields) shown += n + ": " + v + " | ";
    EXPECT_EQ(framing_refused(c.fields), c.refused) << shown;
  }
}

// Canned answers whose body never ends (the probe must not wait for it); /hop/N redirects to
// /hop/N-1 down to /hop/0, which refuses framing.
std::string answer(const std::string &path) {
  // Promises 100000 body bytes but sends 1000, and LocalSite keeps the connection open, so a
  // client reading the whole body would hang until a time limit.
  auto head = [](std::string status, std::string extra) {
    return "HTTP/1.1 " + status + "\r\n" + extra +
           "Content-Type: text/html\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" +
           std::string(1000, 'x');
  };
  if (path == "/allowed") return head("200 OK", "");
  if (path == "/deny") return head("200 OK", "X-Frame-Options: DENY\r\n");
  if (path == "/csp") return head("200 OK", "Content-Security-Policy: frame-ancestors 'self'\r\n");
  if (path == "/csp-star")
    return head("200 OK", "Content-Security-Policy: default-src 'self'; frame-ancestors *\r\n");
  if (path == "/missing-deny") return head("404 Not Found", "X-Frame-Options: DENY\r\n");
  // The redirect itself says DENY while its target does not, which tells a probe that judges the
  // final response from one that judges the first.
  if (path == "/to-allowed")
    return head("302 Found", "Location: /allowed\r\nX-Frame-Options: DENY\r\n");
  if (path.rfind("/hop/", 0) == 0) {
    int n = std::stoi(path.substr(5));
    if (n == 0) return head("200 OK", "X-Frame-Options: DENY\r\n");
    return head("302 Found", "Location: /hop/" + std::to_string(n - 1) + "\r\n");
  }
  // LocalSite turns the empty string into a 404.
  return "";
}

TEST(FramingProbe, ReadsTheFinalResponseHeadOnly) {
  LocalSite site(answer);
  // Both limits lie above the 4s bound checked in the loop, so a probe that ends by running into a
  // limit fails the test.
  const ProbeLimits limits{5s, 5s};
  struct Case {
    const char *path;
    bool refused;
  };
  // An error status does not excuse a page: the 404 with DENY is still refused. "/hop/5" ends in
  // DENY too, but is expected to be framable because the request fails before that answer is
  // reached.
  const Case cases[] = {
      {"/allowed", false},
      {"/deny", true},
      {"/csp", true},
      {"/csp-star", false},
      {"/missing-deny", true},
      {"/to-allowed", false},
      {"/hop/4", true},   // four redirects, then
                          // DENY
      {"/hop/5", false},  // a fifth redirect fails the request
  };
  std::string request;
  for (const auto &c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_framing(site.url(c.path), limits), c.refused) << c.path;
    // Never waits for the body that does not come.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << c.path;
    // Must be saved inside the loop, since "/hop/5" follows and replaces the last request.
    if (std::string_view(c.path) == "/hop/4") request = site.last_request();
  }
  EXPECT_NE(request.find("GET /hop/0 HTTP/1.1\r\n"), std::string::npos) << request;
  // Checked on the request after four redirects, so the header has to be sent again on each hop.
  // The leading CRLF makes the match start at a line's beginning.
  EXPECT_NE(request.find("\r\nAccept: text/html,application/xhtml+xml;q=0.9,*/*;q=0.8\r\n"),
            std::string::npos);
  EXPECT_NE(request.find(std::string("\r\nUser-Agent: ") + kProbeUserAgent + "\r\n"),
            std::string::npos);
}

// A request that yields no response head counts as not refused, whether the host stays silent or
// the connection fails.
TEST(FramingProbe, SilentOrMissingHostsMayBeFramed) {
  LocalSite site(answer);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe_framing(site.url("/silent"), {5s, 1s}));
  const auto waited = std::chrono::steady_clock::now() - start;
  // The 1s limit has to be what ends the wait; 900ms leaves a little slack for timer precision.
  EXPECT_GE(waited, 900ms);
  EXPECT_LT(waited, 8s);
  // A port where nothing listens.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port makes bind pick a free one, getsockname reads it back, and closing the socket
  // leaves it without a listener.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::close(fd);
  EXPECT_FALSE(probe_framing("http://127.0.0.1:" + std::to_string(port) + "/", {2s, 2s}));
}

}  // namespace
