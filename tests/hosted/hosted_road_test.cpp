// The road of a hosted-app request through an application on the in-process backend: the
// `queltapp` scheme's handler as the browser backend calls it, the page hook evaluated in window
// `main`, the shell's own answers, the time-out, the relay host and the refusal of other
// windows' requests.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/async/runtime.hpp"
#include "framework/application.hpp"
#include "framework/fake/fake_backend.hpp"
#include "hosted/browser_road.hpp"
#include "hosted/hosted_requests.hpp"
#include "hosted/serve.hpp"
#include "tests/support/temp_dir.hpp"
#include "web_bundle/active_web.hpp"

namespace quelt::hosted {
namespace {

using namespace std::chrono_literals;
using framework::SchemeResponse;
using framework::fake::FakeBackend;

// An application on the fake backend with the scheme handler, the request table and a one-file web
// build in place, its loop running on a thread of its own. Requests go in through `fire`, which
// returns a pending answer to wait on. No real page is behind the hook, so a test plays the page
// by calling `complete_hosted_request` with the id.
struct RoadFixture {
  // Declared before `app`, so it is destroyed after the application that was built on it.
  async::Runtime rt{{.workers = 1, .blocking_threads = 2}};
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  testing_support::TempDir dir{"quelt-hosted"};
  std::optional<framework::Application> app;
  // The same table that the application manages, so the tests see the ids the handler gives out
  // and can answer them.
  std::shared_ptr<HostedRequests> requests;
  std::thread loop;

  explicit RoadFixture(std::chrono::milliseconds timeout = kHostedAnswerTimeout,
                       bool with_main = true) {
    framework::Builder builder;
    builder.runtime(rt);
    // The handler is registered before `build` has produced the application, so it keeps `this`
    // and reads `app` at each call. A request fired before `app` is set would dereference an empty
    // optional.
    builder.register_scheme("queltapp",
                            [this](framework::SchemeRequest r, framework::SchemeResponder s) {
                              hosted_scheme_request(*app, std::move(r), std::move(s));
                            });
    auto built = builder.build({}, backend);
    EXPECT_TRUE(built.ok());
    app = *built;
    requests = std::make_shared<HostedRequests>(timeout);
    app->manage(requests);
    std::filesystem::create_directories(dir.path() / "build");
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // a request can read it.
    std::ofstream(dir.path() / "build" / "foreign-frame.js") << "relay();";
    web_bundle::WebBuild build;
    build.version = "1.0.1";
    build.dir = dir.path() / "build";
    build.entry = "index.html";
    build.buildNumber = 1;
    app->manage(std::make_shared<web_bundle::ActiveWeb>(build));
    // The window comes first: `install_hosted_filter` fails while there is no window `main`.
    if (with_main) {
      EXPECT_TRUE(app->create_window({.label = "main", .url = "http://quelt.localhost/"}).ok());
      EXPECT_TRUE(install_hosted_filter(*app).ok());
    }
    loop = std::thread([this] { app->run(); });
  }
  ~RoadFixture() {
    // The loop must be told to end before the join, or the join would wait forever. The join in
    // turn must come before the members are destroyed: the thread uses `app`, and destroying a
    // thread that is still joinable ends the program.
    app->exit(0);
    loop.join();
  }

  // Each request carries a cookie and a one-byte body, even a GET. The hook scripts that the tests
  // compare hold just the id and the URL, so neither of the two is handed to the page there.
  std::shared_ptr<framework::fake::Pending<SchemeResponse>> fire(
      const std::string &url, const std::string &method = "GET",
      const std::string &label = "main") {
    return backend->fire_scheme_request("queltapp", {.method = method,
                                                     .url = url,
                                                     .headers = {{"Cookie", "c=1"}},
                                                     .body = {'b'},
                                                     .webview_label = label});
  }
  // Puts status and body into one string, such as `404 not found`. The bracketed forms keep a wait
  // that ran out apart from a request that was failed. An empty body still leaves the blank after
  // the status, as in `400 `.
  static std::string text(const std::optional<SchemeResponse> &r) {
    if (!r) return "(no response)";
    if (r->fail) return "(failed)";
    return std::to_string(r->status) + " " + std::string(r->body.begin(), r->body.end());
  }
  std::vector<std::string> hooks() const { return backend->evaluated_scripts("main"); }
};

TEST(HostedRoad, AppRequestsReachThePageHookUnderRisingIds) {
  RoadFixture f;
  auto first = f.fire("http://app-a-b.queltapp.localhost/");
  ASSERT_EQ(f.hooks().size(), 1u);
  // The `&&` makes the script do nothing, instead of throwing, while the page has not defined the
  // hook.
  EXPECT_EQ(f.hooks()[0],
            "window.__queltDesktopServeHosted && "
            "window.__queltDesktopServeHosted(1, \"http://app-a-b.queltapp.localhost/\");");
  // HEAD is passed on as GET is, and a port does not keep the host from matching. These five take
  // the ids 2 to 6.
  for (int i = 2; i <= 6; ++i)
    f.fire("http://app-a-b.queltapp.localhost:8080/p" + std::to_string(i), "HEAD");
  // The seventh: path, query and a quote that the JSON string escapes; the fragment is cut.
  auto seventh = f.fire("http://app-a-b.queltapp.localhost/index.html?x=1&q=%22\"#frag");
  ASSERT_EQ(f.hooks().size(), 7u);
  // The `%22` goes on as it was sent, without decoding; the bare quote gets a backslash, or it
  // would end the string literal early.
  EXPECT_EQ(f.hooks()[6],
            "window.__queltDesktopServeHosted && window.__queltDesktopServeHosted(7, "
            "\"http://app-a-b.queltapp.localhost/index.html?x=1&q=%22\\\"\");");
  EXPECT_EQ(f.requests->pending_count(), 7u);
  EXPECT_FALSE(first->get());
  // The page's answer goes to the browser: header names lower-cased, a value with a byte
  // outside printable ASCII left out, the body unchanged.
  SchemeResponse page;
  page.status = 299;
  page.headers = {{"X-Plain", "ok"}, {"x-text", "caf\xc3\xa9"}};
  page.body = {0, 1, 2};
  // This does not go through `respond_hosted_request`, which accepts the accented value. Leaving
  // that header out therefore belongs to the later step that hands the answer to the browser.
  ASSERT_TRUE(complete_hosted_request(*f.requests, 7, page));
  auto got = seventh->wait_for(5s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 299);
  EXPECT_EQ(got->headers, (framework::Headers{{"x-plain", "ok"}}));
  EXPECT_EQ(got->body, page.body);
}

TEST(HostedRoad, TheShellAnswersWhatThePageIsNotAsked) {
  RoadFixture f;
  // For the bare domain the window makes no difference: `agent-settings` gets the same 404 as
  // `main`, whereas its request for an app host fails. `BAD METHOD` contains a space and gets 400
  // with an empty body, not the 405 of a well-formed POST.
  const struct {
    const char *method, *url, *label, *expected;
  } cases[] = {
      {"GET", "http://other.queltapp.localhost/", "main", "404 unknown app origin"},
      {"GET", "http://app-A-b.queltapp.localhost/", "main", "404 unknown app origin"},
      {"GET", "http://queltapp.localhost/", "main", "404 unknown app origin"},
      {"GET", "http://queltapp.localhost/", "agent-settings", "404 unknown app origin"},
      {"POST", "http://app-a-b.queltapp.localhost/", "main", "405 method not allowed"},
      {"PUT", "http://app-a-b.queltapp.localhost/", "main", "405 method not allowed"},
      {"GET", "http://app-a-b.queltapp.localhost/", "agent-settings", "(failed)"},
      {"GET", "http://quelt-relay.queltapp.localhost/foreign-frame.js", "agent-pairing-1",
       "(failed)"},
      {"BAD METHOD", "http://app-a-b.queltapp.localhost/", "main", "400 "},
  };
  for (const auto &c : cases)
    EXPECT_EQ(RoadFixture::text(f.fire(c.url, c.method, c.label)->wait_for(5s)), c.expected)
        << c.method << " " << c.url << " from " << c.label;
  // The last id is checked and not the pending count, because an id taken and answered at once
  // would also leave that count at 0.
  EXPECT_EQ(f.requests->last_id(), 0u) << "none of these takes an id";
  EXPECT_TRUE(f.hooks().empty());
}

TEST(HostedRoad, RelayHostIsServedByTheRelayFiles) {
  RoadFixture f;
  auto js = f.fire("http://QUELT-RELAY.queltapp.localhost/foreign-frame.js")->wait_for(10s);
  ASSERT_TRUE(js);
  EXPECT_EQ(RoadFixture::text(js), "200 relay();");
  EXPECT_EQ(
      RoadFixture::text(
          f.fire("http://quelt-relay.queltapp.localhost/foreign-frame.js", "POST")->wait_for(10s)),
      "405 method not allowed");
  EXPECT_EQ(RoadFixture::text(f.fire("http://quelt-relay.queltapp.localhost/x.js")->wait_for(10s)),
            "404 not found");
  EXPECT_EQ(f.requests->last_id(), 0u);
}

TEST(HostedRoad, WithoutWindowMainNothingIsPendingAndRequestsFail) {
  RoadFixture f(kHostedAnswerTimeout, false);
  // Without the road installed the browser's requests for app hosts fail outright...
  EXPECT_EQ(RoadFixture::text(f.fire("http://app-a-b.queltapp.localhost/")->wait_for(5s)),
            "(failed)");
  // ...and the serve operation itself answers 503 without taking an id.
  auto pending = std::make_shared<framework::fake::Pending<SchemeResponse>>();
  // Called directly, past the scheme handler that failed the request above, to reach the answer
  // for a missing window. The lambda holds its own reference to `pending`.
  serve_hosted_request(
      *f.app, {.method = "GET", .url = "http://app-a-b.queltapp.localhost/"},
      framework::SchemeResponder([pending](SchemeResponse r) { pending->set(r); }));
  EXPECT_EQ(RoadFixture::text(pending->wait_for(5s)), "503 Quelt is not running");
  EXPECT_EQ(f.requests->last_id(), 0u);
  EXPECT_FALSE(install_hosted_filter(*f.app).ok());
}

TEST(HostedRoad, UnansweredRequestsTimeOutAndLateAnswersAreDropped) {
  RoadFixture f(300ms);
  auto waiting = f.fire("http://app-a-b.queltapp.localhost/slow");
  auto got = waiting->wait_for(10s);
  EXPECT_EQ(RoadFixture::text(got), "504 Quelt did not answer");
  // The page's late answer is dropped.
  EXPECT_FALSE(complete_hosted_request(*f.requests, 1, framework::text_response(200, "late")));
  EXPECT_EQ(RoadFixture::text(waiting->get()), "504 Quelt did not answer");

  // A page answer in time wins over the time-out, which then finds nothing.
  auto quick = f.fire("http://app-a-b.queltapp.localhost/quick");
  // Has to run within 300 ms of the `fire` above; otherwise the time-out takes id 2 first and this
  // returns false.
  ASSERT_TRUE(complete_hosted_request(*f.requests, 2, framework::text_response(200, "quick")));
  EXPECT_EQ(RoadFixture::text(quick->wait_for(5s)), "200 quick");
  // Twice the answer time, so the time-out of id 2 has come due. If it still answered, the text
  // below would be the 504.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(RoadFixture::text(quick->get()), "200 quick");
  EXPECT_EQ(f.requests->pending_count(), 0u);
}

TEST(HostedRoad, OversizedBodiesBecome500) {
  SchemeResponse big;
  // The limit itself is allowed: `kMaxHostedBody` bytes pass, and one byte more turns the answer
  // into a 500 with a short text in place of the body, which is not cut to fit.
  big.body.assign(kMaxHostedBody + 1, 'x');
  big.headers = {{"content-type", "application/octet-stream"}};
  auto out = to_browser_response(std::move(big), "http://app-a-b.queltapp.localhost/big");
  EXPECT_EQ(out.status, 500);
  EXPECT_EQ(std::string(out.body.begin(), out.body.end()), "hosted app response too large");
  SchemeResponse fits;
  fits.body.assign(kMaxHostedBody, 'x');
  EXPECT_EQ(to_browser_response(std::move(fits), "u").body.size(), kMaxHostedBody);
}

}  // namespace
}  // namespace quelt::hosted
