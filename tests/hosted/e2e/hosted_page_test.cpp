// Hosted apps in the running shell, headless: window `main` serves a hosted-app frame and its
// subresources through the native-shell script and hosted_respond, answers out of order, the
// shell's own answers (the page's 15 s wait and the 30 s answer time, both made short by the
// test build's settings), a late answer dropped, the relay files of the web build in a hosted
// frame, and another window's requests for hosted hosts failing; a hosted frame that tries to
// take window `main` to another address, in each of the ways a frame can.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "base/log_setup.hpp"
#include "tests/app/e2e/shell_page.hpp"
#include "tests/support/test_build.hpp"

namespace quelt::app::e2e {
namespace {

using namespace std::chrono_literals;

// The web application's side: `__queltNativeHostedServe` answers by path; a few answers wait
// until the scenario lets them go. The hosted app's page loads its script, which does what
// the main page asks of it by message and reports back.
constexpr const char *kHostedApp = R"JS(
const origin = "http://app-k3-9f0a.queltapp.localhost";
const text = (s) => btoa(unescape(encodeURIComponent(s)));
const served = [];
const held = {};
const hold = (name) => new Promise((resolve) => { held[name] = resolve; });
const appPage = '<!doctype html><meta charset="utf-8"><title>hosted</title><script src="/app.js?v=1"></script>';
const appScript = `
  const report = (m) => parent.postMessage(m, "*");
  async function get(path) {
    try {
      const r = await fetch(path, { cache: "no-store" });
      return { path, status: r.status, type: r.headers.get("content-type"), body: await r.text() };
    } catch (e) { return { path, error: String(e) }; }
  }
  addEventListener("message", async (ev) => {
    const m = ev.data || {};
    if (m.cmd === "fetch") {
      const results = await Promise.all(m.paths.map((p) => get(p).then((r) => { report({ each: r }); return r; })));
      report({ done: m.id, results });
    } else if (m.cmd === "probe") {
      // A request to another origin: an opaque answer tells an HTTP answer from a failed
      // request; a script's load or error event tells a success from any other status.
      let answered;
      try { answered = (await fetch(m.url, { mode: "no-cors", cache: "no-store" })).type; } catch (e) { answered = "failed"; }
      const script = await new Promise((resolve) => {
        const s = document.createElement("script");
        s.onload = () => resolve("loaded");
        s.onerror = () => resolve("error");
        s.src = m.url;
        document.head.appendChild(s);
      });
      report({ done: m.id, results: { answered, script } });
    } else if (m.cmd === "worker") {
      // A service worker of the hosted app that would answer every request itself.
      let registered;
      try {
        await navigator.serviceWorker.register("/sw.js");
        registered = await Promise.race([navigator.serviceWorker.ready.then(() => "active"),
                                         new Promise((r) => setTimeout(() => r("not active"), 5000))]);
      } catch (e) { registered = "refused: " + e; }
      report({ done: m.id, results: { registered, after: await get("/fast") } });
    } else if (m.cmd === "relay") {
      const s = document.createElement("script");
      s.src = "http://quelt-relay.queltapp.localhost/foreign-frame.js";
      s.onload = () => report({ done: m.id, results: { loaded: true, ran: window.__relayFileRan || null } });
      s.onerror = () => report({ done: m.id, results: { loaded: false } });
      document.head.appendChild(s);
    }
  });
  report({ ready: location.origin, scriptRan: true });
`;
window.__queltNativeHostedServe = async (url) => {
  const u = new URL(url);
  served.push(u.origin + u.pathname);
  const plain = { "content-type": "text/plain; charset=utf-8" };
  switch (u.pathname) {
    case "/index.html":
      return { status: 200, headers: { "content-type": "text/html; charset=utf-8" }, body: text(appPage) };
    case "/app.js":
      return { status: 200, headers: { "Content-Type": "text/javascript", "Content-Length": "1" }, body: text(appScript) };
    case "/slow":
      await hold("slow");
      return { status: 200, headers: plain, body: text("slow answer") };
    case "/fast":
      // Asked after /slow (so it has the later id), answered while /slow still waits.
      while (!served.includes(origin + "/slow")) await new Promise((r) => setTimeout(r, 10));
      return { status: 201, headers: plain, body: text("fast answer") };
    case "/sw.js":
      return { status: 200, headers: { "content-type": "text/javascript" }, body: text(
        'self.addEventListener("install", () => self.skipWaiting());' +
        'self.addEventListener("activate", (e) => e.waitUntil(self.clients.claim()));' +
        'self.addEventListener("fetch", (e) => e.respondWith(new Response("from the service worker")));') };
    case "/never":
      await hold("never");
      return { status: 200, headers: plain, body: text("late answer") };
    default:
      return { status: 404, headers: plain, body: text("no file " + u.pathname) };
  }
};

const frame = document.createElement("iframe");
let nextId = 0;
const listeners = [];
addEventListener("message", (ev) => {
  if (ev.source !== frame.contentWindow) return;
  for (const l of listeners.slice()) l(ev.data);
});
const waitFor = (test, what, ms = 30000) => new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error("no message: " + what)), ms);
  const l = (m) => { if (!test(m)) return; clearTimeout(timer); listeners.splice(listeners.indexOf(l), 1); resolve(m); };
  listeners.push(l);
});
const ask = (message) => {
  const id = ++nextId;
  const answer = waitFor((m) => m && m.done === id, message.cmd + " " + id);
  frame.contentWindow.postMessage({ ...message, id }, "*");
  return answer.then((m) => m.results);
};
)JS";

constexpr const char *kScenario = R"JS(
const out = {};
const ready = waitFor((m) => m && m.ready, "ready");
frame.src = origin + "/index.html";
document.body.appendChild(frame);
out.ready = await ready;

// Out of order: /slow is asked first and let go only once /fast has reached the frame.
const order = [];
const fastSeen = waitFor((m) => m && m.each && m.each.path === "/fast", "fast");
const both = ask({ cmd: "fetch", paths: ["/slow", "/fast"] });
const seen = (m) => { if (m && m.each) order.push(m.each.path); return false; };
listeners.push(seen);
await fastSeen;
held.slow();
out.outOfOrder = await both;
listeners.splice(listeners.indexOf(seen), 1);
out.order = order;

// The relay file of the web build, in the hosted frame.
out.relay = await ask({ cmd: "relay" });

// A host below queltapp.localhost that is no app host.
out.unknown = await ask({ cmd: "probe", url: "http://other.queltapp.localhost/x" });

// Without the web application's serve function the script answers 503 after its wait.
const serve = window.__queltNativeHostedServe;
window.__queltNativeHostedServe = undefined;
out.notReady = (await ask({ cmd: "fetch", paths: ["/not-ready"] }))[0];
window.__queltNativeHostedServe = serve;

// No answer within the answer time: 504; the late answer that follows is dropped quietly.
const failures = [];
const consoleError = console.error;
console.error = (...args) => { failures.push(args.map(String).join(" ")); consoleError.apply(console, args); };
out.timedOut = (await ask({ cmd: "fetch", paths: ["/never"] }))[0];
held.never();
await new Promise((r) => setTimeout(r, 500));
out.afterLate = (await ask({ cmd: "fetch", paths: ["/fast", "/missing"] }));
console.error = consoleError;
// The invoke path is no reserved path on an app host: the web application answers it.
out.invokePath = (await ask({ cmd: "fetch", paths: ["/__quelt_ipc__/json/store_call"] }))[0];
out.worker = await ask({ cmd: "worker" });
out.failures = failures;
out.served = served;
return out;
)JS";

TEST(HostedPage, TEST_BUILD_ONLY(HostedFrameIsServedThroughTheMainPage)) {
  ScratchDir dir;
  ::setenv("QUELT_TEST_HOSTED_ANSWER_MS", "4000", 1);
  ::setenv("QUELT_TEST_HOSTED_PAGE_WAIT_MS", "500", 1);
  nlohmann::json r;
  std::string from_other_window, snapshot_text;
  run_with_page(dir, [&](framework::Application &app, ChromiumBackend &backend) {
    ASSERT_TRUE(wait_for_page(backend));
    r = run_scenario(backend, std::string(kHostedApp) + kScenario, 90s);
    // The shell's answer for a host that is no app host, shown in a frame of the main page.
    auto framed = backend.evaluate(
        "main",
        "new Promise((resolve) => { const f = document.createElement('iframe');"
        " f.onload = () => resolve(true); f.src = 'http://other.queltapp.localhost/x';"
        " document.body.appendChild(f); })",
        20s);
    ASSERT_TRUE(framed.ok()) << framed.error();
    auto snapshot = backend.devtools_call("main", "Page.captureSnapshot", {{"format", "mhtml"}});
    ASSERT_TRUE(snapshot.ok()) << snapshot.error();
    snapshot_text = snapshot->value("data", "");
    // Another window of the program may not use the hosted hosts: its requests fail.
    auto other = app.create_window({.label = "other", .url = "http://quelt.localhost/"});
    ASSERT_TRUE(other.ok()) << other.error();
    auto answer = backend.evaluate(
        "other",
        "fetch('http://app-k3-9f0a.queltapp.localhost/index.html', {mode: 'no-cors'})"
        ".then(r => 'answered ' + r.type, e => 'failed')",
        20s);
    from_other_window = answer.ok() ? answer->dump() : answer.error();
  });
  ::unsetenv("QUELT_TEST_HOSTED_ANSWER_MS");
  ::unsetenv("QUELT_TEST_HOSTED_PAGE_WAIT_MS");
  ASSERT_FALSE(r.contains("thrown")) << r.dump(2);
  const auto &v = r["value"];
  // The frame's document and its script came from the main page.
  EXPECT_EQ(v["ready"]["ready"], "http://app-k3-9f0a.queltapp.localhost");
  EXPECT_EQ(v["ready"]["scriptRan"], true);

  const auto &both = v["outOfOrder"];
  ASSERT_EQ(both.size(), 2u) << v.dump(2);
  EXPECT_EQ(both[0]["status"], 200);
  EXPECT_EQ(both[0]["body"], "slow answer");
  EXPECT_EQ(both[1]["status"], 201);
  EXPECT_EQ(both[1]["body"], "fast answer");
  EXPECT_EQ(both[1]["type"], "text/plain; charset=utf-8");
  EXPECT_EQ(v["order"], nlohmann::json::array({"/fast", "/slow"}));

  EXPECT_EQ(v["relay"]["loaded"], true) << v["relay"].dump();
  EXPECT_EQ(v["relay"]["ran"], "foreign-frame.js of the test build");

  EXPECT_EQ(v["notReady"]["status"], 503) << v["notReady"].dump();
  EXPECT_EQ(v["notReady"]["body"], "Quelt is not ready.");

  EXPECT_EQ(v["timedOut"]["status"], 504) << v["timedOut"].dump();
  EXPECT_EQ(v["timedOut"]["body"], "Quelt did not answer");
  const auto &after = v["afterLate"];
  ASSERT_EQ(after.size(), 2u) << v.dump(2);
  EXPECT_EQ(after[0]["body"], "fast answer");
  EXPECT_EQ(after[1]["status"], 404);
  EXPECT_EQ(after[1]["body"], "no file /missing");
  EXPECT_EQ(v["invokePath"]["status"], 404) << v["invokePath"].dump();
  EXPECT_EQ(v["invokePath"]["body"], "no file /__quelt_ipc__/json/store_call");
  // The late answer's hosted_respond resolved: the script logged no failure.
  EXPECT_EQ(v["failures"], nlohmann::json::array());

  // A service worker of the hosted app never answers in place of the main page (its script
  // cannot be fetched: the browser does not let the shell serve it, and the name does not
  // resolve).
  EXPECT_EQ(v["worker"]["after"]["body"], "fast answer") << v["worker"].dump();
  EXPECT_NE(v["worker"]["registered"], "active") << v["worker"].dump();
  EXPECT_EQ(v["unknown"]["answered"], "opaque") << v["unknown"].dump();
  EXPECT_EQ(v["unknown"]["script"], "error") << v["unknown"].dump();
  // The frame of that host shows the shell's own answer (the snapshot is quoted-printable).
  std::string decoded;
  for (std::size_t i = 0; i < snapshot_text.size(); ++i) {
    if (snapshot_text.compare(i, 3, "=\r\n") == 0) {
      i += 2;
    } else if (snapshot_text.compare(i, 2, "=\n") == 0) {
      i += 1;
    } else if (snapshot_text.compare(i, 3, "=3D") == 0) {
      decoded += '=';
      i += 2;
    } else {
      decoded += snapshot_text[i];
    }
  }
  const auto frame_part = decoded.find("Content-Location: http://other.queltapp.localhost/x");
  ASSERT_NE(frame_part, std::string::npos) << decoded;
  EXPECT_NE(decoded.find(">unknown app origin</pre>", frame_part), std::string::npos) << decoded;
  EXPECT_EQ(from_other_window, "\"failed\"");

  // The relay file never reached the page; every other request did.
  for (const auto &url : v["served"])
    EXPECT_EQ(url.get<std::string>().find("quelt-relay"), std::string::npos) << url;
}

// A hosted app that tries to navigate window `main`, on the main page's word (so that each try
// is made once the test waits for it): by script, by window.open into the top frame, by a form
// and by a link aimed at the top frame, the link clicked by the user (a real mouse click). It
// sends no Referer, as a hostile app would, so that it cannot be told by that.
constexpr const char *kHijackingApp = R"JS(
const appOrigin = "http://app-k3-9f0a.queltapp.localhost";
const page = `<!doctype html><meta charset="utf-8"><meta name="referrer" content="no-referrer">
<style>body{margin:0}</style>
<a id="link" target="_top" href="http://quelt.localhost/?hijacked=link"
   style="display:block;width:300px;height:150px;background:#ccc">link</a>
<form id="form" target="_top" action="http://quelt.localhost/"><input name="hijacked" value="form"></form>
<script>
addEventListener("message", (ev) => {
  const how = ev.data && ev.data.how;
  if (how === "top") top.location = "http://quelt.localhost/?hijacked=top";
  if (how === "open") window.open("http://quelt.localhost/?hijacked=open", "_top");
  if (how === "form") document.getElementById("form").submit();
});
document.getElementById("link").addEventListener("click", () => parent.postMessage({ clicked: true }, "*"));
parent.postMessage({ ready: location.origin }, "*");
</script>`;
window.__queltNativeHostedServe = async (url) => ({
  status: 200, headers: { "content-type": "text/html; charset=utf-8" },
  body: btoa(unescape(encodeURIComponent(page))) });
window.__marker = "kept";
const frame = document.createElement("iframe");
frame.style = "position:fixed;left:0;top:0;width:400px;height:200px;border:0";
const ready = new Promise((resolve) => addEventListener("message", (ev) => {
  if (ev.data && ev.data.ready) resolve(ev.data.ready);
  if (ev.data && ev.data.clicked) window.__linkClicked = true;
}));
frame.src = appOrigin + "/index.html";
document.body.appendChild(frame);
window.__hijacker = frame;
return await ready;
)JS";

TEST(HostedPage, HostedFrameCannotNavigateTheMainWindow) {
  ScratchDir dir;
  run_with_page(dir, [&](framework::Application &app, ChromiumBackend &backend) {
    ASSERT_TRUE(wait_for_page(backend));
    log::LogCapture capture;
    auto eval = [&](const std::string &expression) {
      auto value = backend.evaluate("main", expression, 20s);
      return value.ok() ? *value : nlohmann::json(value.error());
    };
    const nlohmann::json start = eval("location.href");
    auto r = run_scenario(backend, kHijackingApp, 60s);
    ASSERT_EQ(r["value"], "http://app-k3-9f0a.queltapp.localhost") << r.dump();

    for (const std::string how : {"top", "open", "form", "link"}) {
      SCOPED_TRACE(how);
      const std::string target = "http://quelt.localhost/?hijacked=" + how;
      if (how == "link") {
        // A click reaches a frame of another process once the browser can tell where the frame
        // is on the screen: the mouse clicks until the link reports the click.
        auto click = [&] {
          for (const char *type : {"mouseMoved", "mousePressed", "mouseReleased"})
            EXPECT_TRUE(backend
                            .devtools_call("main", "Input.dispatchMouseEvent",
                                           {{"type", type},
                                            {"x", 40},
                                            {"y", 40},
                                            {"button", "left"},
                                            {"clickCount", 1}})
                            .ok());
        };
        EXPECT_TRUE(wait_until(
            [&] {
              if (eval("window.__linkClicked === true") == true) return true;
              click();
              return eval(
                         "new Promise((r) => setTimeout(() => r(window.__linkClicked === true), "
                         "1000))") == true;
            },
            60s))
            << "the link never reported a click";
      } else {
        eval("window.__hijacker.contentWindow.postMessage({how: '" + how + "'}, '*'), true");
      }
      const std::string refusal = "refused a navigation of window main to " + target;
      EXPECT_TRUE(
          wait_until([&] { return capture.text().find(refusal) != std::string::npos; }, 30s))
          << "no refusal of " << target << " came; the log:\n"
          << capture.text();
      // The main page is the one it was, with its state.
      EXPECT_EQ(eval("location.href"), start);
      EXPECT_EQ(eval("window.__marker"), "kept");
    }

    // The main page's own navigation and the shell's own (the road of relaunch and boot) go on.
    eval("location.href = '/?own=1', true");
    EXPECT_TRUE(
        wait_until([&] { return eval("location.href") == "http://quelt.localhost/?own=1"; }, 30s))
        << "the main page's own navigation did not happen: " << eval("location.href");
    auto window = app.window("main");
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(window->navigate("http://quelt.localhost/?shell=1").ok());
    EXPECT_TRUE(
        wait_until([&] { return eval("location.href") == "http://quelt.localhost/?shell=1"; }, 30s))
        << "the shell's own navigation did not happen: " << eval("location.href");
    EXPECT_EQ(capture.text().find("refused a navigation of window main to http://quelt.localhost/?"
                                  "own"),
              std::string::npos);
    EXPECT_EQ(capture.text().find("?shell=1 that"), std::string::npos);
  });
}

}  // namespace
}  // namespace quelt::app::e2e
