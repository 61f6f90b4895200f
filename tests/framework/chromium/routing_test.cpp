// The pure parts of the Chromium backend: URL parts, request routing, bodies, command line.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/bytes.hpp"
#include "framework/chromium/browser_process.hpp"
#include "framework/chromium/page_ipc_script.hpp"
#include "framework/chromium/request_routing.hpp"
#include "framework/chromium/url_parts.hpp"

namespace quelt::framework::chromium {
namespace {

// Both routing tests pass this list to the code under test. The names overlap on purpose of
// coverage: "quelt" is a prefix of the other two, so matching a host by prefix instead of by whole
// label would send queltapp.localhost to the wrong scheme.
const std::vector<std::string> kSchemes = {"quelt", "queltapp", "queltagent"};

// Each URL goes through both split_url and origin_of, so the parsed parts and the serialised
// origin are held to the same rules: scheme and host come out in lower case, user info is dropped,
// and a missing path becomes "/".
TEST(UrlParts, SplitsAndSerialisesOrigins) {
  struct Row {
    const char *url;
    const char *origin;
    const char *host;
    // A port that is the default of its scheme also counts as none: 80 for http and 443 for https
    // give -1 here, while 8080 is kept and shows up in the origin.
    int port;  // -1: none
    const char *path;
  };
  const Row rows[] = {
      {"http://quelt.localhost/index.html", "http://quelt.localhost", "quelt.localhost", -1,
       "/index.html"},
      {"http://quelt.localhost:80/a?b#c", "http://quelt.localhost", "quelt.localhost", -1, "/a"},
      {"http://quelt.localhost:8080/", "http://quelt.localhost:8080", "quelt.localhost", 8080, "/"},
      {"HTTP://Quelt.LOCALHOST", "http://quelt.localhost", "quelt.localhost", -1, "/"},
      {"https://user:pw@example.org:443/x", "https://example.org", "example.org", -1, "/x"},
      {"http://[::1]:9/x", "http://[::1]:9", "[::1]", 9, "/x"},
      {"http://a.test?q=1", "http://a.test", "a.test", -1, "/"},
  };
  for (const Row &r : rows) {
    auto parts = split_url(r.url);
    ASSERT_TRUE(parts) << r.url;
    EXPECT_EQ(parts->host, r.host) << r.url;
    EXPECT_EQ(parts->port.value_or(-1), r.port) << r.url;
    EXPECT_EQ(parts->path, r.path) << r.url;
    EXPECT_EQ(origin_of(r.url), r.origin) << r.url;
  }
  // Input that does not split has the origin "null", the text browsers use for an opaque origin.
  // 99999 fails because a port ends at 65535.
  for (const char *bad :
       {"about:blank", "data:text/html,x", "http://", "http://h:99999/", "http://h:x/", "://h/"}) {
    EXPECT_FALSE(split_url(bad)) << bad;
    EXPECT_EQ(origin_of(bad), "null") << bad;
  }
}

// Which scheme serves an origin's host, and the route of a request to it, give the same answer
// for every origin.
TEST(ServedOrigin, ServingSchemeAndRouteAgree) {
  struct Row {
    const char *origin;
    const char *scheme;  // "": served by none
  };
  const Row rows[] = {
      {"http://quelt.localhost", "quelt"},
      {"http://QUELT.localhost", "quelt"},
      {"http://Quelt.LocalHost", "quelt"},
      {"http://queltagent.localhost", "queltagent"},
      {"http://queltapp.localhost", "queltapp"},
      {"http://app-ab12-x.queltapp.localhost", "queltapp"},
      {"http://quelt-relay.queltapp.localhost", "queltapp"},
      {"http://QUELT-RELAY.queltapp.localhost", "queltapp"},
      {"http://evil.quelt.localhost", "quelt"},  // one label below a scheme's host
      {"http://quelt.localhost.", ""},
      {"http://a_b.queltapp.localhost", ""},
      {"http://x.y.queltapp.localhost", ""},
      {"http://.queltapp.localhost", ""},
      {"http://xquelt.localhost", ""},
      {"http://quelt.localhost:8080", ""},
      {"https://quelt.localhost", ""},
      {"http://nobody.localhost", ""},
      {"http://localhost", ""},
      {"http://quelt.localhost.example.org", ""},
  };
  for (const Row &r : rows) {
    // The empty scheme doubles as the expected answer "not served", so one column drives the
    // checks of both functions.
    const bool served = *r.scheme != '\0';
    auto parts = split_url(r.origin);
    ASSERT_TRUE(parts) << r.origin;
    EXPECT_EQ(serving_scheme(*parts, kSchemes).value_or(""), r.scheme) << r.origin;
    // A plain GET for an ordinary path keeps the reserved IPC path out of play, so only the origin
    // decides the route.
    Route route = route_request("GET", std::string(r.origin) + "/index.html", kSchemes);
    if (served) {
      EXPECT_EQ(route.kind, Route::Serve) << r.origin;
      EXPECT_EQ(route.scheme, r.scheme) << r.origin;
    } else {
      // Fail and Continue are both accepted, since unserved names under localhost fail while
      // public hosts go on to the network.
      EXPECT_NE(route.kind, Route::Serve) << r.origin;
    }
  }
}

// The parsed host decides first: a name outside localhost continues, even with ".localhost" in its
// query, and an unserved localhost name fails. On a scheme's own host the reserved path is then
// either a well-formed POST, which invokes a command, or a failure.
TEST(RequestRouting, RoutesByParsedHostAndPort) {
  struct Row {
    const char *method;
    const char *url;
    Route::Kind kind;
    const char *scheme;
    // The command is the percent-decoded rest of the path: "x%20y" gives "x y", while the broken
    // escape in "a%zz" makes the request fail.
    const char *command;
    // True only for an Invoke under "json/"; "bytes/" and the other kinds of route leave it false.
    bool json;
  };
  const Row rows[] = {
      {"GET", "http://quelt.localhost/index.html", Route::Serve, "quelt", "", false},
      {"GET", "http://app-x.queltapp.localhost/frame.html", Route::Serve, "queltapp", "", false},
      {"GET", "http://queltagent.localhost/", Route::Serve, "queltagent", "", false},
      {"GET", "http://a.b.queltapp.localhost/", Route::Fail, "", "", false},
      {"GET", "http://quelt.localhost:8080/index.html", Route::Fail, "", "", false},
      {"GET", "https://quelt.localhost/index.html", Route::Fail, "", "", false},
      {"GET", "http://nobody.localhost/", Route::Fail, "", "", false},
      {"GET", "http://localhost:3000/", Route::Fail, "", "", false},
      {"GET", "http://quelt.localhost./x", Route::Fail, "", "", false},
      {"GET", "https://example.org/?.localhost", Route::Continue, "", "", false},
      {"GET", "https://quelt.localhost.example.org/", Route::Continue, "", "", false},
      {"POST", "http://quelt.localhost/__quelt_ipc__/json/store_call", Route::Invoke, "quelt",
       "store_call", true},
      {"POST", "http://queltagent.localhost/__quelt_ipc__/bytes/x%20y", Route::Invoke, "queltagent",
       "x y", false},
      // On sub-hosts (hosted apps, the relay) the path belongs to the scheme handler.
      {"POST", "http://app-x.queltapp.localhost/__quelt_ipc__/bytes/x%20y", Route::Serve,
       "queltapp", "", false},
      {"GET", "http://app-x.queltapp.localhost/__quelt_ipc__/json/echo", Route::Serve, "queltapp",
       "", false},
      {"HEAD", "http://sub.quelt.localhost/__quelt_ipc__/json/echo", Route::Serve, "quelt", "",
       false},
      // The reserved path never reaches a scheme handler.
      {"GET", "http://quelt.localhost/__quelt_ipc__/json/store_call", Route::Fail, "", "", false},
      {"POST", "http://quelt.localhost/__quelt_ipc__/other/store_call", Route::Fail, "", "", false},
      {"POST", "http://quelt.localhost/__quelt_ipc__/json/", Route::Fail, "", "", false},
      {"POST", "http://quelt.localhost/__quelt_ipc__/json/a%zz", Route::Fail, "", "", false},
      {"POST", "http://quelt.localhost/__quelt_ipc__/json/a?x=1", Route::Fail, "", "", false},
      {"POST", "http://quelt.localhost/upload", Route::Serve, "quelt", "", false},
  };
  for (const Row &r : rows) {
    Route route = route_request(r.method, r.url, kSchemes);
    EXPECT_EQ(route.kind, r.kind) << r.method << " " << r.url;
    // A failed route carries no scheme, even when its host is one that a scheme serves.
    EXPECT_EQ(route.scheme, r.scheme) << r.url;
    EXPECT_EQ(route.command, r.command) << r.url;
    EXPECT_EQ(route.json_body, r.json) << r.url;
  }
}

TEST(RequestRouting, BodyFromPostDataEntriesAndHeaders) {
  // These bytes are not valid UTF-8 and include a zero, so they survive only if the body is never
  // treated as text or as a C string.
  std::vector<std::uint8_t> bytes = {0x80, 0xff, 0xc3, 0x28, 0x00, 0x41};
  std::vector<std::uint8_t> more = {1, 2, 3};
  // Both forms of the body are present: the entries must win over postData and be joined in order,
  // here 6 + 3 = 9 bytes.
  nlohmann::json request = {
      {"postData", "lossy"},
      {"postDataEntries", {{{"bytes", base64_encode(bytes)}}, {{"bytes", base64_encode(more)}}}},
      {"headers", {{"origin", "http://quelt.localhost"}, {"Content-Type", "text/plain"}}}};
  std::vector<std::uint8_t> body;
  ASSERT_TRUE(request_body(request, body));
  std::vector<std::uint8_t> expected = bytes;
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(body, expected);
  // Header names match without regard to case, whichever side has the capitals.
  EXPECT_EQ(header_value(request["headers"], "Origin"), "http://quelt.localhost");
  EXPECT_EQ(header_value(request["headers"], "content-type"), "text/plain");
  EXPECT_FALSE(header_value(request["headers"], "Referer"));

  // The vector still holds the 9 bytes from above, so this also checks that request_body replaces
  // its output instead of appending. Without entries, postData is the fallback.
  ASSERT_TRUE(request_body({{"postData", "{\"a\":1}"}}, body));
  EXPECT_EQ(std::string(body.begin(), body.end()), "{\"a\":1}");
  // A request without a body succeeds and must clear the earlier content; only undecodable base64
  // below is an error.
  ASSERT_TRUE(request_body(nlohmann::json::object(), body));
  EXPECT_TRUE(body.empty());
  EXPECT_FALSE(request_body({{"postDataEntries", {{{"bytes", "%%%"}}}}}, body));
}

TEST(BrowserProcess, CommandLine) {
  BrowserOptions options;
  options.profile_dir = "/data/profile";
  options.headless = true;
  options.no_sandbox = true;
  auto args = browser_arguments(options);
  // Captures args by reference, so it looks at the new list after each reassignment below. It
  // compares whole arguments, not prefixes.
  auto has = [&](const std::string &a) {
    return std::find(args.begin(), args.end(), a) != args.end();
  };
  // The resolver rule makes localhost subdomains fail name lookup, so a request for one that is
  // not answered by interception cannot reach a server on the machine.
  for (const char *flag :
       {"--remote-debugging-pipe", "--user-data-dir=/data/profile", "--headless=new",
        "--no-sandbox", "--test-type", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-quic",
        "--host-resolver-rules=MAP *.localhost ~NOTFOUND", "--class=quelt-desktop"})
    EXPECT_TRUE(has(flag)) << flag;
  // Searched as a substring so that a flag with a value, such as "--remote-debugging-port=0", is
  // caught too. The debugging channel is the pipe alone.
  for (const auto &a : args) EXPECT_EQ(a.find("--remote-debugging-port"), std::string::npos);
  // The start page comes last, bare when headless and wrapped in "--app=" when windowed, as
  // checked at the end.
  EXPECT_EQ(args.back(), "about:blank");
  // With no language set neither flag may appear, not even with an empty value.
  EXPECT_FALSE(std::any_of(args.begin(), args.end(), [](const std::string &a) {
    return a.starts_with("--lang=") || a.starts_with("--accept-lang=");
  }));

  // One option feeds two flags: the browser's own language and the one it announces to sites.
  options.language = "nb";
  args = browser_arguments(options);
  EXPECT_TRUE(has("--lang=nb"));
  EXPECT_TRUE(has("--accept-lang=nb"));

  options.headless = false;
  options.no_sandbox = false;
  args = browser_arguments(options);
  EXPECT_FALSE(has("--headless=new"));
  EXPECT_FALSE(has("--no-sandbox"));
  EXPECT_EQ(args.back(), "--app=about:blank");
}

TEST(PageScripts, TopLevelGuard) {
  const std::string wrapped = top_level_only("window.x = 1;");
  // rfind with position 0 can match only at the start, so this is a prefix test: the guard must
  // come before the wrapped script for it to be skipped in subframes.
  EXPECT_EQ(wrapped.rfind("if (window.top === window) {", 0), 0u);
  EXPECT_NE(wrapped.find("window.x = 1;"), std::string::npos);
  const std::string ipc = page_ipc_script();
  EXPECT_NE(ipc.find("\"__queltIpc\""), std::string::npos);
  EXPECT_NE(ipc.find("/__quelt_ipc__/"), std::string::npos);
  // The placeholder must be gone, replaced by the same path prefix that route_request recognises;
  // otherwise the page would post to a path that is never routed as a command.
  EXPECT_EQ(ipc.find("@PREFIX@"), std::string::npos);
}

}  // namespace
}  // namespace quelt::framework::chromium
