/*
 * Checks how the relay host answers requests for foreign-frame.js and foreign-frame.html: status,
 * body and the full header list. Each test writes a small build into a temporary folder, wraps it
 * in a WebRoot and sends requests through the relay helper. The refusals share one header list and
 * also cover a root that has no build to serve.
 */
#include "web_bundle/relay_files.hpp"

#include <gtest/gtest.h>

#include "tests/web_bundle/temp_dir.hpp"

namespace quelt::web_bundle {
namespace {

using testing::TempDir;
using testing::write_text;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Headers are compared as a vector, so their order counts as well as their values.
const Headers kErrorHeaders = {{"Content-Type", "text/plain; charset=utf-8"},
                               {"Cache-Control", "no-store"},
                               {"X-Content-Type-Options", "nosniff"}};

// The path is appended as it stands, so a test can include a query string in it.
ContentResponse relay(const WebRoot &root, const std::string &method, const std::string &path) {
  return serve_relay_file(root, {method, "http://quelt-relay.queltapp.localhost" + path});
}

TEST(RelayFiles, ServesTheTwoFilesWithTheirHeaders) {
  TempDir dir;
  write_text(dir / "b/foreign-frame.js", "JS");
  write_text(dir / "b/foreign-frame.html", "HTML");
  WebRoot root = WebBuild{"1", dir / "b", "index.html", 1, 1, true};

  auto js = relay(root, "GET", "/foreign-frame.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.body_text(), "JS");
  EXPECT_EQ(js.headers,
            (Headers{{"Content-Type", "text/javascript; charset=utf-8"},
                     {"Cache-Control", "no-cache"},
                     {"Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Referrer-Policy", "no-referrer"}}));
  // HEAD answers with the headers of GET but drops the body.
  auto head = relay(root, "HEAD", "/foreign-frame.js");
  EXPECT_EQ(head.headers, js.headers);
  EXPECT_TRUE(head.body.empty());

  // The query takes no part in finding the file: ?x=1 still serves foreign-frame.html.
  auto page = relay(root, "GET", "/foreign-frame.html?x=1");
  EXPECT_EQ(page.body_text(), "HTML");
  EXPECT_EQ(*page.header("Content-Security-Policy"),
            "frame-ancestors http://quelt.localhost http://*.queltapp.localhost; object-src "
            "'none'; base-uri 'none'");
  EXPECT_EQ(*page.header("Content-Type"), "text/html; charset=utf-8");
}

TEST(RelayFiles, Refusals) {
  TempDir dir;
  write_text(dir / "b/foreign-frame.js", "JS");
  WebRoot build = WebBuild{"1", dir / "b", "index.html", 1, 1, true};
  WebRoot update = UpdateRequired{5, std::nullopt};
  // The rows fix the order of the checks. The method comes first, so PUT on an unknown path is 405
  // even when an update is required. The name comes next, so /other is 404 under the same root,
  // and just the two known names reach the 503.
  struct Case {
    const WebRoot *root;
    const char *method;
    const char *path;
    int status;
    const char *text;
  } cases[] = {
      {&build, "POST", "/foreign-frame.js", 405, "method not allowed"},
      {&update, "PUT", "/nothing", 405, "method not allowed"},
      {&build, "GET", "/Foreign-Frame.js", 404, "not found"},
      {&build, "GET", "/foreign-frame.htm", 404, "not found"},
      {&build, "GET", "/index.html", 404, "not found"},
      {&build, "GET", "/foreign-frame.html", 404, "not found"},  // missing from the build
      {&update, "GET", "/foreign-frame.js", 503, "Quelt needs an update"},
      {&update, "HEAD", "/foreign-frame.html", 503, "Quelt needs an update"},
      {&update, "GET", "/other", 404, "not found"},
  };
  for (const auto &c : cases) {
    auto r = relay(*c.root, c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    // The refusal text is expected for HEAD too, unlike the empty body of a successful HEAD.
    EXPECT_EQ(r.body_text(), c.text) << c.path;
    EXPECT_EQ(r.headers, kErrorHeaders) << c.path;
  }
}

}  // namespace
}  // namespace quelt::web_bundle
