// The invoke channel's binding road with a real headless browser: who calls is the browser's
// word, not the page's; calls work under the agent pages' content-security policy; bodies far
// above one DevTools message travel in pieces, and bodies around the piece sizes arrive whole; a
// lost DevTools session is a browser failure.
#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "base/log_setup.hpp"
#include "browser_fixture.hpp"
#include "framework/chromium/binding_road.hpp"

namespace quelt::framework::chromium {
namespace {

using nlohmann::json;
using testing::answer;
using testing::BrowserFixture;

const char *kHtml = "text/html; charset=utf-8";

// Every frame reports whether the binding is on its window; once it finds it, it calls it,
// claiming to be the top-level document, and says so.
const std::string kFrameScript = R"(<script>
  let told = false;
  (function poll(n) {
    const b = window[')" + std::string(kIpcBindingName) +
                                 R"('];
    if (typeof b === 'function') {
      b('c1\nj\necho\n{"forged":"' + location.origin + '"}');
      parent.postMessage({frame: location.href, found: true}, '*');
      return;
    }
    if (!told && n < 280) parent.postMessage({frame: location.href, found: false}, '*'), told = true;
    if (n > 0) setTimeout(() => poll(n - 1), 50);
  })(300);
</script>)";

std::string attribute_text(std::string text) {
  std::string out;
  for (char c : text) out += c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
  return out;
}

TEST(InvokeBindingRoad, FramesOfOtherOriginsNeverCallAsTheWindowsDocument) {
  log::LogCapture capture;
  BrowserFixture f;
  f.files["quelt.localhost"] = {{"/index.html",
                                 {kHtml, R"(<!doctype html><title>Quelt</title><script>
         window.__frames = {};
         addEventListener('message', e => { if (e.data && e.data.frame) window.__frames[e.data.frame] = e.data.found; });
       </script>
       <iframe src="http://app-x.queltapp.localhost/frame.html"></iframe>
       <iframe src="http://sub.quelt.localhost/frame.html"></iframe>
       <iframe sandbox="allow-scripts" srcdoc=")" +
                                             attribute_text(kFrameScript) + R"("></iframe>)"}}};
  f.files["app-x.queltapp.localhost"] = {{"/frame.html", {kHtml, kFrameScript}}};
  f.files["sub.quelt.localhost"] = {{"/frame.html", {kHtml, kFrameScript}}};
  f.on_invoke = answer;
  f.start();
  f.open("main", "http://quelt.localhost/index.html");
  // No frame finds the binding: it is taken away before any script of theirs runs.
  ASSERT_TRUE(f.wait_for("main", "Object.keys(window.__frames || {}).length === 3",
                         std::chrono::seconds(30)));
  EXPECT_EQ(f.eval("main", "Object.values(window.__frames).some(found => found)"), false);
  EXPECT_EQ(f.eval("main", "typeof window." + std::string(kIpcBindingName)), "undefined");

  // Put it back in every document of the window's session, as if a frame had got hold of it:
  // the frames in the window's own process call it, and nothing of theirs is taken for a call.
  ASSERT_TRUE(
      f.backend().devtools_call("main", "Runtime.removeBinding", {{"name", kIpcBindingName}}).ok());
  ASSERT_TRUE(
      f.backend().devtools_call("main", "Runtime.addBinding", {{"name", kIpcBindingName}}).ok());
  const bool found_in_a_frame =
      f.wait_for("main", "Object.values(window.__frames).some(found => found)");
  EXPECT_EQ(f.eval("main", "window.__queltIpc.invoke('echo', {top: 1})"), json({{"top", 1}}));
  EXPECT_TRUE(found_in_a_frame) << f.eval("main", "window.__frames").dump();
  for (const auto &call : f.calls()) {
    EXPECT_FALSE(call.args.contains("forged")) << call.args.dump() << " from " << call.frame_origin;
    if (call.args == json({{"top", 1}})) {
      EXPECT_EQ(call.frame_origin, "http://quelt.localhost");
      EXPECT_EQ(call.origin_header, "http://quelt.localhost");
      EXPECT_EQ(call.window_label, "main");
    }
  }
  if (found_in_a_frame) {
    EXPECT_NE(capture.text().find("refused an IPC call in window main"), std::string::npos)
        << capture.text();
  }
}

TEST(InvokeBindingRoad, CallsWorkUnderTheAgentPagesPolicy) {
  BrowserFixture f;
  f.files["queltagent.localhost"] = {
      {"/index.html", {kHtml, R"(<!doctype html><meta http-equiv="Content-Security-Policy"
         content="connect-src ipc: http://ipc.localhost"><title>Agent</title><script>
         window.__violations = [];
         addEventListener('securitypolicyviolation', e => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
       </script>)"}}};
  f.on_invoke = answer;
  f.start();
  f.open("agent", "http://queltagent.localhost/index.html");
  ASSERT_TRUE(f.wait_for("agent", "document.title === 'Agent'"));
  json r = f.eval("agent", R"((async () => {
    const ipc = window.__queltIpc;
    const echo = await ipc.invoke('echo', {tool: 'list', n: [1, 2]});
    const b64 = await ipc.invoke('bytes', new Uint8Array([0, 1, 254, 255]));
    const violationsAfterCalls = window.__violations.length;
    // The policy is in force: a post to the page's own origin is refused.
    const post = await fetch('/__quelt_ipc__/json/echo', {method: 'POST', body: '{}'}).then(() => 'sent', () => 'refused');
    await new Promise(r => setTimeout(r, 100));
    return {echo, b64, violationsAfterCalls, post, violations: window.__violations};
  })())");
  EXPECT_EQ(r["echo"], json({{"tool", "list"}, {"n", {1, 2}}})) << r.dump();
  EXPECT_EQ(r["b64"], "AAH+/w==");
  EXPECT_EQ(r["violationsAfterCalls"], 0) << r.dump();
  EXPECT_EQ(r["post"], "refused");
  ASSERT_EQ(r["violations"].size(), 1u) << r.dump();
  EXPECT_EQ(r["violations"][0].get<std::string>().rfind("connect-src", 0), 0u) << r.dump();
}

// Answers are evaluations in the calling document; a policy that refuses the page's own eval
// and string-to-code conversions does not refuse them.
TEST(InvokeBindingRoad, AnswersArriveUnderAPolicyWithoutEval) {
  BrowserFixture f;
  f.files["quelt.localhost"] = {
      {"/index.html", {kHtml, R"(<!doctype html><meta http-equiv="Content-Security-Policy"
         content="script-src 'self' 'unsafe-inline'; require-trusted-types-for 'script'; trusted-types 'none'"><title>Strict</title><script>
         window.__violations = [];
         addEventListener('securitypolicyviolation', e => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
         try { window.__evalRan = eval('true'); } catch (e) { window.__evalRan = false; }
       </script>)"}}};
  f.on_invoke = answer;
  f.start();
  f.open("main", "http://quelt.localhost/index.html");
  ASSERT_TRUE(f.wait_for("main", "document.readyState === 'complete'"));
  json r = f.eval("main", R"((async () => {
    const ipc = window.__queltIpc, text = 'z'.repeat(300000);
    const echo = await ipc.invoke('echo', {text});
    const b64 = await ipc.invoke('bytes', new Uint8Array(200000).fill(7));
    // The page's own eval is reported as it is refused; nothing else may be.
    const others = window.__violations.filter(v => !/ (eval|trusted-types-sink)$/.test(v));
    return {echoed: echo.text === text, b64: b64 === new Uint8Array(200000).fill(7).toBase64(),
            violationsAfterCalls: others.length, evalRan: window.__evalRan, violations: window.__violations};
  })())");
  EXPECT_EQ(r["echoed"], true) << r.dump();
  EXPECT_EQ(r["b64"], true) << r.dump();
  EXPECT_EQ(r["violationsAfterCalls"], 0) << r.dump();
  EXPECT_EQ(r["evalRan"], false) << r.dump();  // the policy is in force
}

// Window `main` on a plain page of the main origin, with the shared test commands.
bool open_answering_page(BrowserFixture &f) {
  f.files["quelt.localhost"] = {{"/index.html", {kHtml, "<!doctype html><title>Quelt</title>"}}};
  f.on_invoke = answer;
  f.start();
  f.open("main", "http://quelt.localhost/index.html");
  return f.wait_for("main", "document.readyState === 'complete'");
}

// Bodies above one DevTools message (the old limits were about 32 MiB out and 55 MB back) go in
// pieces, as bytes and as JSON text, and the window stays.
TEST(InvokeBindingRoad, BodiesLargerThanOneMessageTravelInPieces) {
  BrowserFixture f;
  ASSERT_TRUE(open_answering_page(f));
  json r = f.eval("main", R"((async () => {
    const n = 40 * 1024 * 1024, bytes = new Uint8Array(n);
    for (let i = 0; i < n; i += 1) bytes[i] = (i * 13 + (i >> 20)) & 255;
    const b64 = await window.__queltIpc.invoke('bytes', bytes.subarray(0, n));
    const back = Uint8Array.fromBase64(b64);
    let same = back.length === n;
    for (let i = 0; same && i < n; i += 1) same = back[i] === bytes[i];
    // JSON text with characters of every width, cut into pieces on both sides.
    const text = '\u00e9\u20ac\ud83d\ude00"\\\n'.repeat(1024 * 1024);
    const echo = await window.__queltIpc.invoke('echo', {text});
    return {same, textSame: echo.text === text, length: echo.text.length};
  })())",
                  std::chrono::seconds(400));
  EXPECT_EQ(r["same"], true) << r.dump();
  EXPECT_EQ(r["textSame"], true) << r.dump();
  EXPECT_FALSE(f.ended());
}

// Bodies of every kind around the piece sizes of both directions arrive whole: empty, one
// short of a piece, exactly one piece, one over, and a character of two UTF-16 units (four
// UTF-8 bytes) across a cut. Base64 answers travel raw, object answers as JSON text.
TEST(InvokeBindingRoad, BodiesAroundPieceSizesArriveWhole) {
  static_assert(kIpcShellPiece % 4 == 0, "the table needs Base64 of exactly one answer piece");
  BrowserFixture f;
  ASSERT_TRUE(open_answering_page(f));
  json r = f.eval("main", R"((async (bp, tp, ap) => {
    const ipc = window.__queltIpc, bad = [];
    // Bytes out in pieces of bp; their Base64 back, raw, in pieces of ap characters.
    const b = ap / 4 * 3;
    for (const n of [0, 1, bp - 1, bp, bp + 1, 2 * bp, 2 * bp + 1, b - 3, b, b + 3, 2 * b + 1]) {
      const bytes = new Uint8Array(n);
      for (let i = 0; i < n; i++) bytes[i] = (i * 7 + (i >> 8)) & 255;
      const back = await ipc.invoke('bytes', bytes);
      if (back !== bytes.toBase64()) bad.push('bytes ' + n);
    }
    for (const n of [0, 1, tp - 1, tp, tp + 1, 2 * tp + 1, ap - 1, ap, ap + 1, 2 * ap + 1]) {
      // A text out as it is (pieces of tp UTF-16 units), back raw (pieces of ap bytes).
      const text = 'x'.repeat(n);
      if (await ipc.invoke('echo', text) !== text) bad.push('text ' + n);
      const wide = 'x'.repeat(Math.max(0, n - 1)) + '\u{1F600}y';
      if (await ipc.invoke('echo', wide) !== wide) bad.push('wide text ' + n);
      // JSON text of n units out; back as JSON with two-byte characters across the cuts.
      const t = 'a' + '\u00e9'.repeat(Math.max(0, n - 9));
      const echo = await ipc.invoke('echo', {t});
      if (!echo || echo.t !== t) bad.push('json ' + n);
    }
    if (JSON.stringify(await ipc.invoke('echo', {})) !== '{}') bad.push('empty object');
    return bad;
  })()" + std::to_string(kIpcPageBytesPiece) +
                              "," + std::to_string(kIpcPagePiece) + "," +
                              std::to_string(kIpcShellPiece) + ")");
  EXPECT_EQ(r, json::array()) << r.dump();
  EXPECT_FALSE(f.ended());
}

// A call whose JSON text nests 32,000 arrays fits one message (64,011 bytes) and is refused on
// the road, as a longer one is: it never reaches a handler, whose answer or log line would
// walk it recursively. A call of 127 levels is delivered.
TEST(InvokeBindingRoad, CallsNestedTooDeepAreRefusedOnTheRoad) {
  BrowserFixture f;
  ASSERT_TRUE(open_answering_page(f));
  // The binding is taken away from the page before its scripts run; put it back to post raw.
  ASSERT_TRUE(
      f.backend().devtools_call("main", "Runtime.removeBinding", {{"name", kIpcBindingName}}).ok());
  ASSERT_TRUE(
      f.backend().devtools_call("main", "Runtime.addBinding", {{"name", kIpcBindingName}}).ok());
  json posted = f.eval("main", R"((() => {
    const b = window[')" + std::string(kIpcBindingName) + R"('];
    const deep = n => '{"result":' + '['.repeat(n) + ']'.repeat(n) + '}';
    b('c900001\nj\necho\n' + deep(32000));
    b('c900002\nj\necho\n' + deep(126));
    return deep(32000).length;
  })())");
  EXPECT_EQ(posted, 64011);
  // Calls are handled in order: once a later call is answered, both have been through the road.
  EXPECT_EQ(f.eval("main", "window.__queltIpc.invoke('echo', {after: 1})"), json({{"after", 1}}));
  std::vector<std::size_t> delivered;
  for (const auto &call : f.calls())
    if (call.args.contains("result")) delivered.push_back(call.args.dump().size());
  EXPECT_EQ(delivered, std::vector<std::size_t>{std::string(R"({"result":})").size() + 2 * 126});
  EXPECT_FALSE(f.ended());
}

TEST(InvokeBindingRoad, ALostDevToolsSessionIsABrowserFailureNotAClosedWindow) {
  log::LogCapture capture;
  BrowserFixture f;
  f.files["quelt.localhost"] = {{"/index.html", {kHtml, "<!doctype html><title>Quelt</title>"}}};
  f.start();
  f.open("main", "http://quelt.localhost/index.html");
  ASSERT_TRUE(f.wait_for("main", "document.readyState === 'complete'"));
  auto target = f.backend().devtools_call("main", "Target.getTargetInfo", json::object());
  ASSERT_TRUE(target.ok()) << target.error();
  // The browser drops the window's session while its page stays open.
  ASSERT_TRUE(f.backend()
                  .devtools_call("", "Target.detachFromTarget",
                                 {{"targetId", (*target)["targetInfo"]["targetId"]}})
                  .ok());
  for (int i = 0; i < 300 && !f.ended(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(f.ended());
  EXPECT_EQ(f.exit_code(), 1);
  EXPECT_NE(capture.text().find("ERROR"), std::string::npos) << capture.text();
  EXPECT_NE(capture.text().find("the DevTools session of window main was lost"), std::string::npos)
      << capture.text();
}

}  // namespace
}  // namespace quelt::framework::chromium
