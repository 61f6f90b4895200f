// The invoke channel's binding road with a real headless browser: who calls is the browser's
// word, not the page's; calls work under the agent pages' content-security policy; bodies far
// above one DevTools message travel in pieces, and bodies around the piece sizes arrive whole; a
// lost DevTools session is a browser failure.
#include <gtest/gtest.h>

#include <set>

#include "base/bytes.hpp"
#include "base/log_setup.hpp"
#include "browser_fixture.hpp"
#include "framework/chromium/binding_road.hpp"
#include "framework/chromium/bulk_road.hpp"
#include "tests/support/eventually.hpp"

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

// A page under the content-security policy `policy` that keeps the policy's violations in
// window.__violations, then runs `script`.
std::string policy_page(const std::string &policy, const std::string &title,
                        const std::string &script = {}) {
  return R"(<!doctype html><meta http-equiv="Content-Security-Policy" content=")" + policy +
         R"("><title>)" + title + R"(</title><script>
         window.__violations = [];
         addEventListener('securitypolicyviolation', e => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
         )" +
         script + "</script>";
}

TEST(InvokeBindingRoad, CallsWorkUnderTheAgentPagesPolicy) {
  BrowserFixture f;
  f.files["queltagent.localhost"] = {
      {"/index.html", {kHtml, policy_page("connect-src ipc: http://ipc.localhost", "Agent")}}};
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
      {"/index.html",
       {kHtml, policy_page("script-src 'self' 'unsafe-inline'; require-trusted-types-for "
                           "'script'; trusted-types 'none'",
                           "Strict",
                           "try { window.__evalRan = eval('true'); } catch (e) { window.__evalRan "
                           "= false; }")}}};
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

// A window on a plain page of the main origin, with the shared test commands. Window `main`
// moves large bodies by the bulk road, any other window by the binding road alone.
bool open_answering_page(BrowserFixture &f, const std::string &label = "main") {
  f.files["quelt.localhost"] = {{"/index.html", {kHtml, "<!doctype html><title>Quelt</title>"}}};
  f.on_invoke = answer;
  f.start();
  f.open(label, "http://quelt.localhost/index.html");
  return f.wait_for(label, "document.readyState === 'complete'");
}

// Bodies above one DevTools message (the old limits were about 32 MiB out and 55 MB back) go in
// pieces, as bytes and as JSON text, and the window stays.
TEST(InvokeBindingRoad, BodiesLargerThanOneMessageTravelInPieces) {
  BrowserFixture f;
  ASSERT_TRUE(open_answering_page(f, "second"));
  json r = f.eval("second", R"((async () => {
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
  // In window `main` the larger ones take the bulk road, elsewhere the binding road.
  for (const char *label : {"main", "second"}) {
    SCOPED_TRACE(label);
    BrowserFixture f;
    ASSERT_TRUE(open_answering_page(f, label));
    json r = f.eval(label, R"((async (bp, tp, ap) => {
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
    const b = window[')" + std::string(kIpcBindingName) +
                                   R"('];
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
  EXPECT_TRUE(testing_support::eventually([&] { return f.ended(); }));
  EXPECT_EQ(f.exit_code(), 1);
  EXPECT_NE(capture.text().find("ERROR"), std::string::npos) << capture.text();
  EXPECT_NE(capture.text().find("the DevTools session of window main was lost"), std::string::npos)
      << capture.text();
}

// The paths of the page's requests to the bulk road so far.
const char *kBulkRequests = R"(performance.getEntriesByType('resource')
    .filter(e => e.name.startsWith('http://127.0.0.1:')).map(e => new URL(e.name).pathname))";

// Large bodies and answers of window `main` take the bulk road and arrive exactly, as bytes,
// as a text and as JSON; small calls stay on the binding road; more large calls at once than
// the road keeps pending go by the binding road.
TEST(InvokeBulkRoad, LargeBodiesAndAnswersOfWindowMainArriveWhole) {
  BrowserFixture f;
  ASSERT_TRUE(open_answering_page(f));
  ASSERT_NE(f.backend().bulk_road_port(), 0);
  constexpr std::size_t n = (3u << 20) + 5;
  json r = f.eval("main",
                  R"((async (n) => {
    const ipc = window.__queltIpc, bytes = new Uint8Array(n);
    for (let i = 0; i < n; i++) bytes[i] = (i * 13 + (i >> 16)) & 255;
    window.__bytes = bytes;
    const b64 = await ipc.invoke('bytes', bytes);
    const text = '\u00e9\u20ac\ud83d\ude00"\\\n'.repeat(100000);
    const echoText = await ipc.invoke('echo', text);
    const echoObject = await ipc.invoke('echo', {text});
    // A text that is Base64 goes up as the bytes it stands for, and arrives as the same text.
    const echoBase64 = await ipc.invoke('echo', bytes.toBase64());
    // One that only begins as Base64 is given up on the road and comes by the binding road.
    const almost = 'QUJD'.repeat(300000) + 'QUJ!';
    const echoAlmost = await ipc.invoke('echo', almost);
    const roads = )" + std::string(kBulkRequests) +
                      R"(;
    return {same: b64 === bytes.toBase64(), textSame: echoText === text,
            objectSame: echoObject.text === text, base64Same: echoBase64 === bytes.toBase64(),
            almostSame: echoAlmost === almost, roads};
  })()" + std::to_string(n) +
                      ")",
                  std::chrono::seconds(300));
  EXPECT_EQ(r["same"], true) << r.dump().substr(0, 2000);
  EXPECT_EQ(r["textSame"], true);
  EXPECT_EQ(r["objectSame"], true);
  EXPECT_EQ(r["base64Same"], true);
  EXPECT_EQ(r["almostSame"], true);
  // Each of the four calls sent its body and took its answer on the page's socket, which is
  // no request; the fifth took only its answer there.
  EXPECT_EQ(f.backend().bulk_road_served(), 9u);
  EXPECT_EQ(r["roads"], json::array()) << r.dump().substr(0, 2000);
  json more = f.eval("main",
                     R"((async () => {
    const ipc = window.__queltIpc, bytes = window.__bytes;
    const before = )" + std::string(kBulkRequests) +
                         R"(.length;
    await ipc.invoke('echo', {small: 1});
    const small = )" + std::string(kBulkRequests) +
                         R"(.length - before;
    const many = await Promise.all(Array.from({length: 20}, (_, k) =>
      ipc.invoke('bytes', bytes.subarray(k, k + 300000))));
    const manySame = many.every((b, k) => b === bytes.subarray(k, k + 300000).toBase64());
    // No function that page scripts reach shows the secret (32 hex digits) in its text.
    const texts = [ipc.invoke, window.__queltIpcBulk, window.__queltIpcTake, window.__queltIpcAnswer]
      .map(fn => typeof fn + String(fn)).join('\n');
    const shown = /[0-9a-f]{32}/.test(texts) || !/^function/.test(texts);
    return {small, manySame, shown};
  })())",
                     std::chrono::seconds(300));
  EXPECT_EQ(more, json({{"small", 0}, {"manySame", true}, {"shown", false}}));
  // Base64 answers (of bytes, and a Base64 text echoed) arrive as the same text with every
  // padding, below, at and above the road's threshold; texts that only look like Base64 arrive
  // as they are.
  json base64 = f.eval("main",
                       R"((async (from) => {
    const ipc = window.__queltIpc, bad = [], at = from / 4 * 3;
    for (const n of [0, 1, at - 3, at - 2, at - 1, at, at + 1, at + 2, 3 * at + 1]) {
      const bytes = new Uint8Array(n);
      for (let i = 0; i < n; i++) bytes[i] = (i * 29 + (i >> 10)) & 255;
      const text = bytes.toBase64();
      if (await ipc.invoke('bytes', bytes) !== text) bad.push('bytes ' + n);
      if (await ipc.invoke('echo', text) !== text) bad.push('echo ' + n);
    }
    const groups = 'QUJD'.repeat(from / 4);
    const lookalikes = {bits: groups + 'QUJ=', unpadded: groups + 'QUI', url: groups + 'QU-_',
                        inner: 'QUI=' + groups, space: groups + '\nQUJD', pads: groups + '===='};
    for (const [what, text] of Object.entries(lookalikes))
      if (await ipc.invoke('echo', text) !== text) bad.push(what);
    return bad;
  })()" + std::to_string(kBulkThreshold) +
                           ")",
                       std::chrono::seconds(300));
  EXPECT_EQ(base64, json::array()) << base64.dump();
  // The shell got the bytes exactly, from the window's own document.
  bool found = false;
  for (const auto &call : f.calls()) {
    if (call.command != "bytes" || call.bytes.size() != n) continue;
    found = true;
    bool same = true;
    for (std::size_t i = 0; same && i < n; ++i)
      same = call.bytes[i] == static_cast<std::uint8_t>((i * 13 + (i >> 16)) & 255);
    EXPECT_TRUE(same);
    EXPECT_EQ(call.window_label, "main");
    EXPECT_EQ(call.origin_header, "http://quelt.localhost");
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(f.ended());
}

// A frame reaches a command that reads a binary frame as the same bytes on every road: as a
// small Base64 text, as a large one (in window `main` it goes up as the bytes it stands for and
// stays bytes on the way to the command), and as bytes; a command that reads JSON still gets
// the text, and a text that is not canonical Base64 fails as it would on the binding road.
TEST(InvokeBulkRoad, FramesReachTheirCommandAsTheSameBytesOnEveryRoad) {
  for (const char *label : {"main", "second"}) {
    SCOPED_TRACE(label);
    BrowserFixture f;
    ASSERT_TRUE(open_answering_page(f, label));
    json r = f.eval(label, R"((async () => {
    const ipc = window.__queltIpc, bytes = new Uint8Array((1 << 20) + 2);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 29 + (i >> 12)) & 255;
    const small = bytes.subarray(0, 1000), text = bytes.toBase64();
    const outcome = p => p.then(v => v, e => 'rejected: ' + e);
    const cases = [
      ['frame', small.toBase64(), small.toBase64()],
      ['frame', text, text],
      ['frame', bytes, text],
      ['echo', text, text],
      // Canonical up to its last group, whose padding bits are set.
      ['frame', text.slice(0, -4) + 'QUJ=', 'rejected: expected base64'],
    ];
    const bad = [];
    for (const [command, body, expected] of cases) {
      const got = await outcome(ipc.invoke(command, body));
      if (got !== expected)
        bad.push(command + ' ' + (typeof body) + ' ' + body.length + ': ' + String(got).slice(0, 80));
    }
    return bad;
  })())",
                    std::chrono::seconds(300));
    EXPECT_EQ(r, json::array()) << r.dump();
    // Only window `main`'s large Base64 texts travelled as their bytes.
    std::size_t as_bytes = 0;
    for (const auto &call : f.calls()) as_bytes += call.base64_bytes ? 1 : 0;
    EXPECT_EQ(as_bytes, std::string(label) == "main" ? 2u : 0u);
    EXPECT_FALSE(f.ended());
  }
}

// A hosted app's frame in window `main` and a page in another window know the listener's port
// and try it: they hold no secret, the shell hands them no id, and they get nothing.
TEST(InvokeBulkRoad, HostedFramesAndOtherWindowsGetNothingFromIt) {
  BrowserFixture f;
  const std::string attempt = R"(<script>
    window.__tries = (async () => {
      const port = new URLSearchParams(location.search).get('port') || window.__port;
      const url = 'http://127.0.0.1:' + port;
      const refusedOrStatus = p => p.then(r => 'status ' + r.status, () => 'refused');
      const socketTry = protocol => new Promise(done => {
        try {
          const s = new WebSocket('ws://127.0.0.1:' + port + '/socket', protocol);
          s.onopen = () => done('open');
          s.onerror = s.onclose = () => done('refused');
        } catch (e) { done('refused'); }
      });
      let parentReach;
      try { parentReach = typeof window.parent.__queltIpcBulk; } catch (e) { parentReach = 'blocked'; }
      return {
        own: typeof window.__queltIpcBulk + typeof window.__queltIpcTake,
        parentReach,
        guessed: await refusedOrStatus(fetch(url + '/in', {method: 'POST', body: 'x',
          headers: {')" + std::string(kBulkHeader) +
                              R"(': '0'.repeat(32) + ':' + '0'.repeat(32)}})),
        plain: await refusedOrStatus(fetch(url + '/out')),
        plainPost: await refusedOrStatus(fetch(url + '/in', {method: 'POST', body: 'x'})),
        socketGuessed: await socketTry(')" +
                              std::string(kBulkProtocolPrefix) + R"(' + '0'.repeat(32)),
        socketPlain: await socketTry(undefined),
      };
    })();
    window.__tries.then(t => parent.postMessage({tries: t}, '*'));
  </script>)";
  f.files["quelt.localhost"] = {
      {"/index.html", {kHtml, R"(<!doctype html><title>Quelt</title><script>
      addEventListener('message', e => { if (e.data && e.data.tries) window.__frameTries = e.data.tries; });
    </script>)"}}};
  f.files["app-x.queltapp.localhost"] = {{"/frame.html", {kHtml, attempt}}};
  f.files["queltagent.localhost"] = {
      {"/index.html", {kHtml, "<!doctype html><title>Agent</title>"}}};
  f.on_invoke = answer;
  f.start();
  f.open("main", "http://quelt.localhost/index.html");
  ASSERT_TRUE(f.wait_for("main", "document.readyState === 'complete'"));
  const std::string port = std::to_string(f.backend().bulk_road_port());
  // The main document keeps an id pending while the frame tries, so that its origin is known.
  (void)f.eval("main", R"((() => {
    window.__big = window.__queltIpc.invoke('bytes', new Uint8Array(1 << 20).fill(3));
    const frame = document.createElement('iframe');
    frame.src = 'http://app-x.queltapp.localhost/frame.html?port=)" +
                           port + R"(';
    document.body.appendChild(frame);
    return true;
  })())");
  ASSERT_TRUE(f.wait_for("main", "!!window.__frameTries", std::chrono::seconds(90)));
  const json expected = {{"own", "undefinedundefined"}, {"parentReach", "blocked"},
                         {"guessed", "refused"},        {"plain", "refused"},
                         {"plainPost", "refused"},      {"socketGuessed", "refused"},
                         {"socketPlain", "refused"}};
  EXPECT_EQ(f.eval("main", "window.__frameTries"), expected);
  EXPECT_EQ(
      f.eval("main", "window.__big.then(b => b === new Uint8Array(1 << 20).fill(3).toBase64())",
             std::chrono::seconds(120)),
      true);

  // Another window (an agent page): no bulk functions, no secret; its own large calls take the
  // binding road, and asked for an id by hand the shell gives none.
  f.open("agent", "http://queltagent.localhost/index.html");
  ASSERT_TRUE(f.wait_for("agent", "document.readyState === 'complete'"));
  json agent = f.eval("agent",
                      R"((async () => {
    window.__port = )" + port +
                          R"(;
    const s = document.createElement('script');
    s.textContent = )" + json(attempt.substr(8, attempt.size() - 17)).dump() +
                          R"(;
    document.head.appendChild(s);
    const tries = await window.__tries;
    const before = )" + std::string(kBulkRequests) +
                          R"(.length;
    const bytes = new Uint8Array(1 << 20).fill(9);
    const same = await window.__queltIpc.invoke('bytes', bytes) === bytes.toBase64();
    return {tries, same, bulk: )" +
                          std::string(kBulkRequests) + R"(.length - before};
  })())",
                      std::chrono::seconds(120));
  EXPECT_EQ(agent["tries"]["own"], "undefinedundefined") << agent.dump();
  EXPECT_EQ(agent["tries"]["guessed"], "refused");
  EXPECT_EQ(agent["tries"]["plain"], "refused");
  EXPECT_EQ(agent["tries"]["plainPost"], "refused");
  EXPECT_EQ(agent["tries"]["socketGuessed"], "refused");
  EXPECT_EQ(agent["tries"]["socketPlain"], "refused");
  EXPECT_EQ(agent["same"], true);
  // Its large call made no request to the listener.
  EXPECT_EQ(agent["bulk"], 0) << agent.dump();

  ASSERT_TRUE(f.backend()
                  .devtools_call("agent", "Runtime.removeBinding", {{"name", kIpcBindingName}})
                  .ok());
  ASSERT_TRUE(
      f.backend().devtools_call("agent", "Runtime.addBinding", {{"name", kIpcBindingName}}).ok());
  json asked = f.eval("agent", R"((() => {
    window.__queltIpcBulk = (id, token) => { window.__token = token; };
    window[')" + std::string(kIpcBindingName) +
                                   R"('](`u77\nb\nbytes\n${1 << 20}`);
    return true;
  })())");
  ASSERT_EQ(asked, true);
  ASSERT_TRUE(f.wait_for("agent", "window.__token !== undefined"));
  EXPECT_EQ(f.eval("agent", "window.__token"), json(nullptr));
  // Only the two large calls ran; the call that asked for an id by hand never did.
  std::vector<std::string> commands;
  for (const auto &call : f.calls()) commands.push_back(call.command + "@" + call.window_label);
  EXPECT_EQ(commands, (std::vector<std::string>{"bytes@main", "bytes@agent"}));
  // Only the main document's one large body and its answer were on the bulk road.
  EXPECT_EQ(f.backend().bulk_road_served(), 2u);
  EXPECT_FALSE(f.ended());
}

// The page's socket closes after a body has arrived whole but before the page reads its
// acknowledgement, or after the body was read but before its call got it: either way the call
// runs exactly once and its answer reaches the page.
TEST(InvokeBulkRoad, ACallRunsOnceWhenTheSocketClosesBeforeItsAcknowledgement) {
  BrowserFixture f;
  ASSERT_TRUE(open_answering_page(f));
  const struct {
    bool delivered;
    int fill;
  } cases[] = {{true, 1}, {false, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.delivered ? "closed after the call got its body" : "closed before");
    f.backend().bulk_road_close_after_next_body(c.delivered);
    // The second large call ends only after the page has seen the first socket close; the
    // small call after it comes on the binding road behind anything the page sent then.
    json r = f.eval("main",
                    R"((async (v) => {
      const ipc = window.__queltIpc, first = new Uint8Array(1 << 20).fill(v);
      const second = new Uint8Array(1 << 20).fill(v + 100);
      const a = await ipc.invoke('bytes', first);
      const b = await ipc.invoke('bytes', second);
      await ipc.invoke('echo', {after: v});
      return [a === first.toBase64(), b === second.toBase64()];
    })()" + std::to_string(c.fill) +
                        ")",
                    std::chrono::seconds(120));
    EXPECT_EQ(r, json({true, true}));
    std::size_t runs = 0;
    for (const auto &call : f.calls())
      if (call.command == "bytes" && call.bytes.size() == (1u << 20) && call.bytes[0] == c.fill)
        ++runs;
    EXPECT_EQ(runs, 1u);
  }
  EXPECT_FALSE(f.ended());
}

// A main page whose policy does not let it reach the listener moves its large bodies and
// answers on the binding road, whole: a body it could not post, and an answer it could not
// take, each in a document of its own.
TEST(InvokeBulkRoad, APageThatCannotReachItFallsBackToTheBindingRoad) {
  BrowserFixture f;
  f.files["quelt.localhost"] = {
      {"/index.html", {kHtml, policy_page("connect-src 'self'", "Quelt")}}};
  f.on_invoke = answer;
  f.start();
  f.open("main", "http://quelt.localhost/index.html");
  const char *cases[] = {
      // A large body (and answer): the post is refused, then everything goes by the binding.
      R"((async () => {
        const ipc = window.__queltIpc, bytes = new Uint8Array(2 << 20);
        for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) & 255;
        const first = await ipc.invoke('bytes', bytes);
        const second = await ipc.invoke('bytes', bytes.subarray(1));
        return [first === bytes.toBase64(), second === bytes.subarray(1).toBase64(), window.__violations.length];
      })())",
      // A small body with a large answer (two UTF-8 bytes per character): the answer is
      // offered on the bulk road, cannot be taken there, and comes by the binding.
      R"((async () => {
        const ipc = window.__queltIpc, t = '\u00e9'.repeat(200000);
        const first = await ipc.invoke('echo', {t});
        const second = await ipc.invoke('echo', {t: t + 'x'});
        return [first.t === t, second.t === t + 'x', window.__violations.length];
      })())",
  };
  for (const char *script : cases) {
    ASSERT_TRUE(f.wait_for("main", "document.readyState === 'complete' && !window.__used"));
    json r =
        f.eval("main", std::string("window.__used = true, ") + script, std::chrono::seconds(120));
    // The policy refused the first try of the listener; after it the page no longer tries.
    EXPECT_EQ(r, json({true, true, 1})) << script;
    (void)f.eval("main", "location.reload(), true");
  }
  EXPECT_FALSE(f.ended());
}

}  // namespace
}  // namespace quelt::framework::chromium
