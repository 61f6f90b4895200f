// The Chromium backend with a real headless browser: serving, start scripts, the invoke
// channel and its access check, navigation and new windows, and the end of the browser.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "app/app_icon.hpp"
#include "app/command_table.hpp"
#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/log_setup.hpp"
#include "browser_fixture.hpp"
#include "manifest/framework_access.hpp"
#include "tests/support/eventually.hpp"

namespace quelt::framework::chromium {
namespace {

using nlohmann::json;
using testing::answer;
using testing::BrowserFixture;

const char *kHtml = "text/html; charset=utf-8";

// Every start script appends its name to window.__order; the page keeps what it saw.
const char *kTopScript = "window.__order = (window.__order || []).concat('top-only');";
const char *kAllScript = "window.__order = (window.__order || []).concat('all-frames');";

const std::string kIndex = R"(<!doctype html><html><head><title>Quelt</title>
<script>
  window.__pageSaw = (window.__order || []).slice();
  window.__ipcAtStart = typeof window.__queltIpc;
  window.__frames = {};
  addEventListener('message', e => { if (e.data && e.data.frame) window.__frames[e.data.frame] = e.data; });
</script></head><body>main
<iframe src="http://app-x.queltapp.localhost/frame.html"></iframe>
<iframe src="/same.html"></iframe>
</body></html>)";

const std::string kFrame = R"(<!doctype html><p>frame</p><script>
  (async () => {
    let call;
    try {
      const r = await fetch('/__quelt_ipc__/json/echo', {method: 'POST', body: JSON.stringify({from: 'frame'})});
      call = r.status + ' ' + await r.text();
    } catch (e) { call = 'ERR ' + e; }
    const r2 = await fetch('/__quelt_ipc__/json/store_call', {method: 'POST', body: '{"from":"frame"}'});
    const store = r2.status + ' ' + await r2.text();
    parent.postMessage({frame: location.host, order: window.__order || [], ipc: typeof window.__queltIpc, call, store}, '*');
  })();
</script>)";

const std::string kSame = R"(<!doctype html><p>same</p><script>
  parent.postMessage({frame: 'same', order: window.__order || [], ipc: typeof window.__queltIpc}, '*');
</script>)";

void serve_pages(BrowserFixture &f) {
  f.files["quelt.localhost"] = {{"/index.html", {kHtml, kIndex}}, {"/same.html", {kHtml, kSame}}};
  f.files["app-x.queltapp.localhost"] = {{"/frame.html", {kHtml, kFrame}}};
  f.files["queltagent.localhost"] = {
      {"/index.html", {kHtml, "<!doctype html><title>Agent</title><p>agent</p>"}}};
}

// The browser's profile folder is the user's alone, and a script from the shell reaches window
// main's page.
void expect_private_profile_and_script_road(BrowserFixture &f) {
  struct stat info {};
  ASSERT_EQ(::stat(f.backend().profile_dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_TRUE(f.app().window("main")->eval("window.__evaluated = 6 * 7").ok());
  EXPECT_TRUE(f.wait_for("main", "window.__evaluated === 42"));
}

TEST(ChromiumBrowser, ServesPagesLateFromAnotherThreadAndOnlyKnownOrigins) {
  BrowserFixture f;
  serve_pages(f);
  f.slow_paths = {"/index.html"};
  f.start();
  auto start = std::chrono::steady_clock::now();
  WindowOptions options;
  options.size = {1000, 700};
  options.min_size = Size{400, 500};
  f.open("main", "http://quelt.localhost/index.html", options);
  ASSERT_TRUE(
      f.wait_for("main", "document.title === 'Quelt' && document.readyState === 'complete'"));
  EXPECT_EQ(f.eval("main", "[innerWidth, innerHeight]"), json({1000, 700}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(f.eval("main", "location.href"), "http://quelt.localhost/index.html");
  ASSERT_NO_FATAL_FAILURE(expect_private_profile_and_script_road(f));
  auto url = f.app().window("main")->url();
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(*url, "http://quelt.localhost/index.html");

  // Unknown *.localhost names and another port of the main host fail; nothing reaches a
  // handler for them.
  const char *probe = R"((async (u) => { try { await fetch(u, {mode: 'no-cors'}); return 'loaded'; }
                          catch (e) { return 'failed'; } }))";
  for (const char *u : {"http://nobody.localhost/x", "http://quelt.localhost:8080/x",
                        "http://localhost:9/x", "https://quelt.localhost/x"})
    EXPECT_EQ(f.eval("main", std::string(probe) + "('" + u + "')"), "failed") << u;
  for (const std::string &served : f.served_urls()) {
    EXPECT_EQ(served.find("nobody"), std::string::npos);
    EXPECT_EQ(served.find(":8080"), std::string::npos);
    EXPECT_EQ(served.find("https:"), std::string::npos);
  }
  // On the window's origin the reserved invoke path is never handed to a scheme handler (the
  // hosted-app frame's host has no such path: its posts there are served).
  EXPECT_EQ(f.eval("main", "fetch('/__quelt_ipc__/json/echo').then(r => r.status, e => 'failed')"),
            "failed");
  for (const std::string &served : f.served_urls())
    EXPECT_FALSE(served.starts_with("http://quelt.localhost/__quelt_ipc__")) << served;
}

// The program starts the browser in its own language (the system language it computes), which
// pages read as navigator.language and navigator.languages, headless as well.
TEST(ChromiumBrowser, PagesSeeTheLanguageTheBrowserWasStartedWith) {
  BrowserFixture f;
  serve_pages(f);
  f.options.language = "nb";
  f.start();
  f.open("main", "http://quelt.localhost/index.html");
  ASSERT_TRUE(f.wait_for("main", "document.readyState === 'complete'"));
  EXPECT_EQ(f.eval("main", "[navigator.language, navigator.languages]"),
            json::array({"nb", json::array({"nb"})}));
}

TEST(ChromiumBrowser, StartScriptsRunFirstInOrderAndTopLevelOnlyWhereAsked) {
  BrowserFixture f;
  serve_pages(f);
  f.on_invoke = answer;
  f.start();
  WindowOptions options;
  options.init_scripts = {{kTopScript, ScriptFrames::TopLevelOnly},
                          {kAllScript, ScriptFrames::AllFrames}};
  f.open("main", "http://quelt.localhost/index.html", options);
  ASSERT_TRUE(f.wait_for("main", "Object.keys(window.__frames || {}).length === 2"));
  EXPECT_EQ(f.eval("main", "window.__pageSaw"), json({"top-only", "all-frames"}));
  EXPECT_EQ(f.eval("main", "window.__ipcAtStart"), "object");
  json cross = f.eval("main", "window.__frames['app-x.queltapp.localhost']");
  EXPECT_EQ(cross["order"], json({"all-frames"}));
  EXPECT_EQ(cross["ipc"], "undefined");
  json same = f.eval("main", "window.__frames['same']");
  EXPECT_EQ(same["order"], json({"all-frames"}));
  EXPECT_EQ(same["ipc"], "undefined");

  // Again after a reload: the scripts run at every document load.
  f.eval("main", "window.__before = 1");
  ASSERT_TRUE(f.app().window("main")->reload().ok());
  ASSERT_TRUE(f.wait_for("main",
                         "window.__before === undefined && "
                         "Object.keys(window.__frames || {}).length === 2"));
  EXPECT_EQ(f.eval("main", "window.__pageSaw"), json({"top-only", "all-frames"}));
}

TEST(ChromiumBrowser, InvokeRoundTripsJsonAndFourMebibytesOfBytes) {
  BrowserFixture f;
  serve_pages(f);
  f.on_invoke = answer;
  f.start();
  f.open("main", "http://quelt.localhost/index.html");
  ASSERT_TRUE(f.wait_for("main", "document.readyState === 'complete'"));

  json args = {{"text", "zß€😀\"\\"}, {"n", 1.5}, {"list", {1, nullptr, true}}};
  EXPECT_EQ(f.eval("main", "window.__queltIpc.invoke('echo', " + args.dump() + ")"), args);
  EXPECT_EQ(f.eval("main", "window.__queltIpc.invoke('fail', {}).then(() => 'resolved', e => e)"),
            json({{"code", 7}, {"message", "it failed"}}));
  EXPECT_EQ(f.eval("main", "window.__queltIpc.invoke('nope', {}).then(() => 'resolved', e => e)"),
            "Command nope not found");

  // 4 MiB of every byte value, out as a raw body and back as Base64 text.
  json same = f.eval("main", R"((async () => {
    const n = 4 * 1024 * 1024, bytes = new Uint8Array(n);
    for (let i = 0; i < n; i++) bytes[i] = (i * 7 + (i >> 13)) & 255;
    const b64 = await window.__queltIpc.invoke('bytes', bytes);
    const back = Uint8Array.from(atob(b64), c => c.charCodeAt(0));
    return back.length === n && back.every((v, i) => v === bytes[i]);
  })())");
  EXPECT_EQ(same, true);

  auto calls = f.calls();
  auto bytes_call =
      std::find_if(calls.begin(), calls.end(), [](const auto &c) { return c.command == "bytes"; });
  ASSERT_NE(bytes_call, calls.end());
  ASSERT_EQ(bytes_call->bytes.size(), 4u * 1024 * 1024);
  bool intact = true;
  for (std::size_t i = 0; i < bytes_call->bytes.size(); ++i)
    intact = intact && bytes_call->bytes[i] == static_cast<std::uint8_t>((i * 7 + (i >> 13)) & 255);
  EXPECT_TRUE(intact);
  EXPECT_EQ(bytes_call->window_label, "main");
  EXPECT_EQ(bytes_call->origin_header, "http://quelt.localhost");
  EXPECT_EQ(bytes_call->frame_origin, "http://quelt.localhost");
  EXPECT_EQ(bytes_call->current_url, "http://quelt.localhost/index.html");
}

// A service worker cannot take over a served origin (its script is fetched outside every
// window's session and so is never served), and the channel bypasses workers anyway.
TEST(ChromiumBrowser, NoServiceWorkerStandsBeforeTheInvokeChannel) {
  BrowserFixture f;
  serve_pages(f);
  f.files["quelt.localhost"]["/sw.js"] = {"text/javascript", R"(
    self.addEventListener('fetch', e => e.respondWith(new Response('"from the worker"')));)"};
  f.on_invoke = answer;
  f.start();
  f.open("main", "http://quelt.localhost/index.html");
  ASSERT_TRUE(f.wait_for("main", "document.readyState === 'complete'"));
  EXPECT_EQ(f.eval("main", R"(navigator.serviceWorker.register('/sw.js').then(() => 'registered',
                                                                         () => 'refused'))"),
            "refused");
  EXPECT_EQ(f.eval("main", "window.__queltIpc.invoke('echo', {sw: 1})"), json({{"sw", 1}}));
}

TEST(ChromiumBrowser, AccessTableRefusesBeforeTheHandlerAndFramesCallWithTheirOwnOrigin) {
  auto context = std::make_shared<const manifest::ApplicationContext>(
      manifest::build_application_context(app::command_classes(), app::load_default_window_icon())
          .value());
  const AccessCheck table_check = manifest::framework_context(context).access;
  BrowserFixture f;
  serve_pages(f);
  f.on_invoke = answer;
  f.access = [&](const AccessQuery &q) {
    // The test's own "echo" is let through so that frames' calls can be seen.
    return q.command == "echo" || table_check(q);
  };
  f.start();
  f.open("main", "http://quelt.localhost/index.html");
  f.open("agent-settings", "http://queltagent.localhost/index.html");
  ASSERT_TRUE(f.wait_for("main", "Object.keys(window.__frames || {}).length === 2"));
  ASSERT_TRUE(f.wait_for("agent-settings", "document.title === 'Agent'"));

  log::LogCapture capture;
  EXPECT_EQ(f.eval("agent-settings",
                   "window.__queltIpc.invoke('store_call', {x: 1}).then(() => 'resolved', e => e)"),
            "Command store_call not allowed by the access table");
  EXPECT_EQ(f.eval("main", "window.__queltIpc.invoke('store_call', {x: 2})"), json({{"x", 2}}));
  EXPECT_EQ(capture.text().find("store_call"), std::string::npos);  // refused without a log line

  auto calls = f.calls();
  int store_calls = 0;
  for (const auto &c : calls) {
    if (c.command != "store_call") continue;
    ++store_calls;
    EXPECT_EQ(c.window_label, "main");
    EXPECT_EQ(c.args, json({{"x", 2}}));
  }
  EXPECT_EQ(store_calls, 1);

  // A hosted-app frame's host has no invoke path: its posts there are ordinary requests that
  // the scheme handler answers, and nothing of them reaches the access check or the program.
  json cross = f.eval("main", "window.__frames['app-x.queltapp.localhost']");
  EXPECT_EQ(cross["call"], "404 not found");
  EXPECT_EQ(cross["store"], "404 not found");
  const auto served = f.served_urls();
  EXPECT_EQ(std::count(served.begin(), served.end(),
                       "http://app-x.queltapp.localhost/__quelt_ipc__/json/echo"),
            1);
  for (const auto &c : calls) EXPECT_NE(c.args, json({{"from", "frame"}}));
  // Were such a frame to call, the table counts a hosted-app frame as remote content.
  AccessQuery q;
  q.command = "store_call";
  q.window_label = q.webview_label = "main";
  q.frame_origin = "http://app-x.queltapp.localhost";
  EXPECT_FALSE(table_check(q));

  // A cross-origin post to another origin's invoke path is refused before the access check.
  const auto before = f.access_queries().size();
  f.eval("main", R"(fetch('http://queltagent.localhost/__quelt_ipc__/json/echo',
                         {method: 'POST', mode: 'no-cors', body: '{"cross":1}'}).then(() => 1, () => 0))");
  EXPECT_EQ(f.access_queries().size(), before);
  for (const auto &c : f.calls()) EXPECT_NE(c.args, json({{"cross", 1}}));
}

TEST(ChromiumBrowser, NavigationIsCheckedAndNewWindowsAreHandedOverAndClosed) {
  BrowserFixture f;
  serve_pages(f);
  f.start();
  std::mutex mutex;
  std::vector<std::string> checked, opened;
  WindowOptions options;
  options.on_navigation = [&](const std::string &url) {
    std::lock_guard lock(mutex);
    checked.push_back(url);
    return url.rfind("http://quelt.localhost/", 0) == 0 || url == "about:blank"
               ? NavigationDecision::Allow
               : NavigationDecision::Deny;
  };
  options.on_new_window = [&](const std::string &url, const std::string &) {
    std::lock_guard lock(mutex);
    opened.push_back(url);
  };
  f.open("main", "http://quelt.localhost/index.html", options);
  ASSERT_TRUE(f.wait_for("main", "document.readyState === 'complete'"));
  f.eval("main", "window.__marker = 42");

  f.eval("main", "location.href = 'https://example.org/'");
  ASSERT_TRUE(f.wait_for("main", "true"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(f.eval("main", "window.__marker"), 42);
  EXPECT_EQ(f.eval("main", "location.href"), "http://quelt.localhost/index.html");
  ASSERT_NO_FATAL_FAILURE(expect_private_profile_and_script_road(f));
  {
    std::lock_guard lock(mutex);
    EXPECT_NE(std::find(checked.begin(), checked.end(), "https://example.org/"), checked.end());
  }

  // window.open returns, the handler hears of it, and no popup survives.
  EXPECT_EQ(f.eval("main", "typeof window.open('https://example.org/popup')"), "object");
  f.eval("main", R"(
    const a = document.createElement('a');
    a.href = 'https://example.org/blank'; a.target = '_blank'; a.rel = 'noopener';
    document.body.appendChild(a); a.click(); 1)");
  testing_support::eventually([&] {
    std::lock_guard lock(mutex);
    return opened.size() >= 2;
  });
  {
    std::lock_guard lock(mutex);
    EXPECT_NE(std::find(opened.begin(), opened.end(), "https://example.org/popup"), opened.end());
    EXPECT_NE(std::find(opened.begin(), opened.end(), "https://example.org/blank"), opened.end());
  }
  // A page that the shell did not open (as from the browser's own keyboard shortcut for a new
  // window) is closed as well.
  ASSERT_TRUE(f.backend()
                  .devtools_call("main", "Target.createTarget",
                                 {{"url", "http://quelt.localhost/same.html"}})
                  .ok());
  EXPECT_TRUE(testing_support::eventually([&] {
    auto count = f.backend().page_target_count();
    return count.ok() && *count == 1;
  }));
  EXPECT_EQ(f.eval("main", "window.__marker"), 42);

  // Navigations without a network request are checked before they happen: a refused one
  // leaves the page as it was (its state, its place and its history); an allowed one happens.
  auto checked_with = [&](const std::string &prefix) {
    return testing_support::eventually([&] {
      std::lock_guard lock(mutex);
      return std::any_of(checked.begin(), checked.end(),
                         [&](const std::string &u) { return u.rfind(prefix, 0) == 0; });
    });
  };
  const json history_length = f.eval("main", "history.length");
  f.eval(
      "main",
      R"(location.href = URL.createObjectURL(new Blob(['<p>blob</p>'], {type: 'text/html'})); 1)");
  EXPECT_TRUE(checked_with("blob:http://quelt.localhost/"));
  f.eval("main", "location.href = 'about:blank#elsewhere'; 1");
  EXPECT_TRUE(checked_with("about:blank#elsewhere"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(f.eval("main", "[location.href, window.__marker, history.length]"),
            json::array({"http://quelt.localhost/index.html", 42, history_length}));
  // A download of a blob is no navigation and is left alone (the page's own listener, which
  // runs after the guard's, sees it not cancelled, and cancels it so that nothing is saved).
  EXPECT_EQ(f.eval("main", R"(
    navigation.addEventListener('navigate', e => {
      if (e.downloadRequest === null) return;
      window.__download = e.defaultPrevented ? 'cancelled' : 'left alone';
      e.preventDefault();
    });
    const d = document.createElement('a');
    d.href = URL.createObjectURL(new Blob(['x'])); d.download = 'x.txt';
    document.body.appendChild(d); d.click(); 1)"),
            1);
  EXPECT_TRUE(f.wait_for("main", "window.__download !== undefined"));
  EXPECT_EQ(f.eval("main", "window.__download"), "left alone");
  EXPECT_EQ(f.eval("main", "window.__marker"), 42);
  // A navigation the guard does not see (made by the browser itself, as from its address bar)
  // is checked once it has happened and taken back through the history, without a new entry.
  ASSERT_TRUE(
      f.backend().devtools_call("main", "Page.navigate", {{"url", "about:blank#outside"}}).ok());
  EXPECT_TRUE(checked_with("about:blank#outside"));
  EXPECT_TRUE(f.wait_for("main",
                         "location.href === 'http://quelt.localhost/index.html' && "
                         "document.readyState === 'complete'"));
  EXPECT_EQ(f.eval("main", "history.length"), history_length.get<int>() + 1);
  // (Started after the evaluation has answered: the navigation would cut its answer off.)
  f.eval("main", "setTimeout(() => { location.href = 'about:blank'; }, 0); 1");
  EXPECT_TRUE(
      f.wait_for("main", "location.href === 'about:blank' && window.__marker === undefined"));

  // An allowed navigation goes through.
  ASSERT_TRUE(f.app().window("main")->navigate("http://quelt.localhost/same.html").ok());
  EXPECT_TRUE(f.wait_for("main", "location.pathname === '/same.html'"));
}

TEST(ChromiumBrowser, ClosingTheLastWindowEndsTheRunNormally) {
  log::LogCapture capture;
  BrowserFixture f;
  serve_pages(f);
  f.start();
  Window main = f.open("main", "http://quelt.localhost/index.html");
  Window other = f.open("other", "http://quelt.localhost/same.html");
  ASSERT_TRUE(f.wait_for("other", "document.readyState === 'complete'"));
  EXPECT_FALSE(f.app().create_window({"other", "about:blank"}).ok());  // labels are unique
  ASSERT_TRUE(other.close().ok());
  // The waits below are long enough for a browser on a busy machine; they end at the change.
  EXPECT_TRUE(testing_support::eventually([&] { return !f.app().window("other"); }));
  EXPECT_TRUE(other.is_closed());

  // Focus brings a minimised window back.
  auto target = f.backend().devtools_call("main", "Target.getTargetInfo", json::object());
  ASSERT_TRUE(target.ok()) << target.error();
  auto window_id = f.backend().devtools_call("", "Browser.getWindowForTarget",
                                             {{"targetId", (*target)["targetInfo"]["targetId"]}});
  ASSERT_TRUE(window_id.ok()) << window_id.error();
  auto state = [&] {
    auto bounds = f.backend().devtools_call("", "Browser.getWindowBounds",
                                            {{"windowId", (*window_id)["windowId"]}});
    return bounds.ok() ? (*bounds)["bounds"].value("windowState", "") : std::string("?");
  };
  ASSERT_TRUE(f.backend()
                  .devtools_call("", "Browser.setWindowBounds",
                                 {{"windowId", (*window_id)["windowId"]},
                                  {"bounds", {{"windowState", "minimized"}}}})
                  .ok());
  EXPECT_EQ(state(), "minimized");
  ASSERT_TRUE(main.focus().ok());
  EXPECT_TRUE(testing_support::eventually([&] { return state() == "normal"; }));
  EXPECT_FALSE(other.eval("1").ok());
  EXPECT_FALSE(f.ended());
  ASSERT_TRUE(main.close().ok());
  EXPECT_TRUE(testing_support::eventually([&] { return f.ended(); }));
  EXPECT_EQ(f.exit_code(), 0);
  EXPECT_EQ(capture.text().find("ERROR"), std::string::npos) << capture.text();
}

TEST(ChromiumBrowser, KillingTheBrowserEndsTheRunWithAnError) {
  log::LogCapture capture;
  BrowserFixture f;
  serve_pages(f);
  f.start();
  f.open("main", "http://quelt.localhost/index.html");
  ASSERT_TRUE(f.wait_for("main", "document.readyState === 'complete'"));
  const pid_t pid = f.backend().browser_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_TRUE(testing_support::eventually([&] { return f.ended(); }));
  EXPECT_EQ(f.exit_code(), 1);
  EXPECT_NE(capture.text().find("the browser ended unexpectedly"), std::string::npos)
      << capture.text();
  EXPECT_TRUE(f.app().window("main") == std::nullopt);
  EXPECT_FALSE(f.app().create_window({"again", "about:blank"}).ok());
}

TEST(ChromiumBrowser, AStartThatFailsIsAnErrorNotAWait) {
  async::Runtime runtime(async::RuntimeOptions{1, 1});
  Builder builder;
  builder.runtime(runtime);
  ChromiumOptions options = chromium_test_options();
  options.executable = "/bin/false";
  auto backend = std::make_shared<ChromiumBackend>(options);
  ApplicationContext context;
  context.access = [](const AccessQuery &) { return true; };
  const auto start = std::chrono::steady_clock::now();
  auto app = builder.build(std::move(context), backend);
  ASSERT_FALSE(app.ok());
  EXPECT_NE(app.error().find("the browser did not start"), std::string::npos) << app.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(std::filesystem::exists(options.profile_dir));
}

}  // namespace
}  // namespace quelt::framework::chromium
