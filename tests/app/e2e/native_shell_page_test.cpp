// The native-shell script in window `main` of the running shell: the object and its hooks are
// read-only, an `app_files_call` frame call makes the round trip through the real channel, the
// store client keeps other callers' writes out of a transaction, and a cross-site hosted-app
// frame has neither the object nor the hooks nor a working RTCPeerConnection by any route.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/app/e2e/shell_page.hpp"

namespace quelt::app::e2e {
namespace {

using namespace std::chrono_literals;

// The globals the native-shell script defines read-only, and the framework's IPC global.
constexpr const char *kReadOnlyGlobalsJs = R"JS(
const readOnlyGlobals = ["WextalNativeShell", "__queltDesktopUpdateReady",
  "__queltDesktopShellUpdateReady", "__queltDesktopShellUpdateAvailable", "__queltDesktopAgent",
  "__queltDesktopAgentClients", "__queltDesktopServeHosted", "__queltIpc"];
)JS";

// Needs `readOnlyGlobals` declared in front of it. For each name it tries a plain assignment, a
// strict one, a delete and a redefinition; the result is "read-only" if the value survives, the
// strict write and the redefinition throw, and delete gives false. Otherwise the facts come back
// as JSON. The body has to run in sloppy mode, because in strict mode the first plain assignment
// to a read-only property would throw and end the script.
constexpr const char *kShellObjectScenario = R"JS(
const out = { version: WextalNativeShell.version, platform: WextalNativeShell.platform, globals: {} };
for (const name of readOnlyGlobals) {
  const d = Object.getOwnPropertyDescriptor(window, name);
  if (!d) { out.globals[name] = "missing"; continue; }
  const before = window[name];
  let strictThrows = false, redefineThrows = false;
  window[name] = "replaced";
  try { (function () { "use strict"; window[name] = "replaced"; })(); } catch (e) { strictThrows = e instanceof TypeError; }
  const deleted = delete window[name];
  try { Object.defineProperty(window, name, { value: 1 }); } catch (e) { redefineThrows = true; }
  out.globals[name] = d.writable === false && d.configurable === false && window[name] === before &&
    strictThrows && !deleted && redefineThrows ? "read-only" : JSON.stringify({ d, strictThrows, deleted, redefineThrows });
}
out.membersFrozen = ["appFiles", "iroh", "netSockets", "webUpdates"].every((m) => Object.isFrozen(WextalNativeShell[m]));
out.noCaptureView = !("captureView" in WextalNativeShell) && !("printPdf" in WextalNativeShell);

// app_files_call: the page's frame call reaches the command row and its text comes back.
const rejected = (p) => p.then((v) => "resolved " + JSON.stringify(v), (e) => (e instanceof Error ? "Error: " + e.message : String(e)));
out.appFilesSize = await rejected(WextalNativeShell.appFiles.size("notes/a.bin"));
out.appFilesWrite = await rejected(WextalNativeShell.appFiles.writeAt("notes/a.bin", new Uint8Array([1, 2, 3]), 0));
out.appFilesBadBody = await rejected(window.__queltIpc.invoke("app_files_call", "not Base64!"));
return out;
)JS";

// One run of the shell covers both halves: the script tries to change the globals, then makes
// three `app_files_call` round trips whose answers show that the calls reached the shell and came
// back.
TEST(NativeShellPage, ObjectAndHooksAreReadOnlyAndFrameCallsReachTheShell) {
  ScratchDir dir;
  // The list of names goes first, since a `const` can't be used before its declaration has run.
  nlohmann::json r = scenario_in_shell(dir, std::string(kReadOnlyGlobalsJs) + kShellObjectScenario);
  ASSERT_FALSE(r.contains("thrown")) << r.dump(2);
  const auto &v = r["value"];
  EXPECT_EQ(v["version"], "2");
  EXPECT_EQ(v["platform"], "chromium");
  // A global that does not exist is reported as "missing" and fails here too, with its name in the
  // message.
  for (auto &[name, state] : v["globals"].items()) EXPECT_EQ(state, "read-only") << name;
  // Eight is the length of `readOnlyGlobals`. The loop above would pass on an empty object, so the
  // count shows that the names were really visited; it changes with the list.
  EXPECT_EQ(v["globals"].size(), 8u);
  EXPECT_TRUE(v["membersFrozen"]);
  EXPECT_TRUE(v["noCaptureView"]);
  // No file was created in this run, so the size resolves with null instead of rejecting.
  EXPECT_EQ(v["appFilesSize"], "resolved null");
  // `writeAt` does not create a file: without an earlier `create` the write is refused.
  EXPECT_EQ(v["appFilesWrite"], "app files: not open");
  std::string bad = v["appFilesBadBody"].get<std::string>();
  // This call skips the `appFiles` client and hands the command a body that is not Base64. The
  // answer is a plain string, without the "Error: " that the script puts before Error objects.
  EXPECT_EQ(bad, "expected base64");
  EXPECT_FALSE(bad.starts_with("resolved")) << bad;
}

// The page's store client (storeTransport) on the real store_call. A store-wide clear made
// while another caller's transaction is open waits until that transaction has settled and then
// runs on its own: after a commit it clears what the transaction wrote, and after a rollback it
// is not lost with the transaction.
constexpr const char *kTransactionScenario = R"JS(
const target = { scope: "e2e-client", dbId: "db-tx", kind: "docs" };
const transport = WextalNativeShell.storeTransport;
let blob = 0;
function entry(id, createdAt) {
  return { id, docId: "doc-1", entryType: "change", createdAt, contentHash: "hash-" + id, signature: null };
}
async function put(entries) {
  const blobId = "blob-" + (blob += 1);
  const datas = entries.map((e) => new TextEncoder().encode("data of " + e.id));
  const joined = new Uint8Array(datas.reduce((n, d) => n + d.length, 0));
  let at = 0;
  for (const d of datas) { joined.set(d, at); at += d.length; }
  await transport.sendBytes(blobId, joined);
  return transport.call({ target, method: "putEntries", blobId,
                          args: [entries.map((meta, i) => ({ meta, length: datas[i].length }))] });
}
const ids = async () => ((await transport.call({ target, method: "getAllIds", args: [] })) || []).slice().sort();
const clear = () => transport.call({ target, method: "clearAllLocalData", args: [] });
const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));
function settleOrder(named) {
  const order = [];
  return Promise.all(Object.entries(named).map(([name, p]) =>
    p.then((v) => { order.push(name + " ok"); }, (e) => { order.push(name + " failed: " + (e && e.message || e)); })))
    .then(() => order);
}
const out = {};

// Begin, writes, commit.
await put([entry("e0", 1)]);
out.afterFirst = await ids();

// A clear started while a transaction of two writes is open.
let committing = put([entry("e1", 2), entry("e2", 3)]);
await nextTurn();
let clearing = clear();
out.commitOrder = await settleOrder({ put: committing, clear: clearing });
out.afterCommitAndClear = await ids();

// Begin, writes, a write the shell refuses at commit, rollback: nothing of it stays.
await put([entry("e3", 4)]);
out.rollbackError = await put([entry("e4", 5), entry("e5", "not a time")]).then(() => "committed", (e) => String(e && e.message || e));
out.afterRollback = await ids();

// A clear started while a transaction that rolls back is open.
let failing = put([entry("e6", 6), entry("e7", "not a time")]);
await nextTurn();
clearing = clear();
out.rollbackOrder = await settleOrder({ put: failing, clear: clearing });
out.afterRollbackAndClear = await ids();

// The store is usable afterwards: no transaction was left open.
await put([entry("e8", 8)]);
out.last = await ids();
out.pending = window.__queltDesktopStoreRequests().length;
return out;
)JS";

// `put` sends the joined bytes of its entries as one blob and then calls putEntries with each
// length, so the shell can cut the blob apart again. To get a clear in between, the script starts
// a `put` without awaiting it, lets one timer turn pass, and then starts the clear. `settleOrder`
// notes the order in which the two promises settle.
TEST(NativeShellPage, StoreClientKeepsOtherWritesOutOfATransaction) {
  ScratchDir dir;
  nlohmann::json r = scenario_in_shell(dir, kTransactionScenario);
  ASSERT_FALSE(r.contains("thrown")) << r.dump(2);
  const auto &v = r["value"];
  using J = nlohmann::json;
  EXPECT_EQ(v["afterFirst"], J::parse(R"(["e0"])"));
  // The clear was requested while the put was still unsettled, yet it settles second.
  EXPECT_EQ(v["commitOrder"], J::parse(R"(["put ok", "clear ok"])"));
  // Also gone is e0 from the first put, as the clear covers the whole store and not just the
  // transaction's entries.
  EXPECT_EQ(v["afterCommitAndClear"], J::array());
  // "committed" is what the script records if the put unexpectedly succeeds.
  EXPECT_NE(v["rollbackError"], "committed");
  // Entry e5 carries the text "not a time" as `createdAt`. The error has to mention f64, the
  // number type, which ties the refusal to that field and not to some other failure.
  EXPECT_NE(v["rollbackError"].get<std::string>().find("f64"), std::string::npos)
      << v["rollbackError"];
  // Entry e4 was valid but shared the transaction with e5, so it is rolled back too. Entry e3 was
  // committed by an earlier put and stays.
  EXPECT_EQ(v["afterRollback"], J::parse(R"(["e3"])"));
  // Checked before the elements are read, as an index past the end of a const array is undefined.
  ASSERT_EQ(v["rollbackOrder"].size(), 2u);
  // The shell's error text follows "put failed: ", so the start alone is compared.
  EXPECT_TRUE(v["rollbackOrder"][0].get<std::string>().starts_with("put failed")) << v.dump(2);
  EXPECT_EQ(v["rollbackOrder"][1], "clear ok");
  // Entry e3 was still stored before this step, so an empty list proves that the clear took effect
  // and was not undone along with the failed put.
  EXPECT_EQ(v["afterRollbackAndClear"], J::array());
  // Just e8: the earlier entries stay cleared and a new transaction can begin and commit.
  EXPECT_EQ(v["last"], J::parse(R"(["e8"])"));
  // No store request is left waiting for an answer once the script has awaited its calls.
  EXPECT_EQ(v["pending"], 0);
}

// The page of the hosted-app frame (served in test builds for every queltapp request): it
// reports which shell globals it sees and, for every route by which a script can reach a
// window of its own or of a frame it makes, whether RTCPeerConnection works there.
constexpr const char *kProbePage = R"HTML(<!doctype html>
<html><body><div id="box"></div><script>
(async () => {
  const names = ["WextalNativeShell", "__queltDesktopUpdateReady", "__queltDesktopShellUpdateReady",
    "__queltDesktopShellUpdateAvailable", "__queltDesktopAgent", "__queltDesktopAgentClients",
    "__queltDesktopServeHosted", "__queltIpc", "__queltDesktopWebTiles", "__queltDesktopStoreRequests"];
  const out = { origin: location.origin, globals: names.filter((n) => n in window || window[n] !== undefined), routes: {} };
  function works(C) {
    try {
      if (typeof C !== "function") return "absent";
      const pc = new C();
      const ok = typeof pc.createDataChannel === "function" && typeof pc.createOffer === "function";
      try { pc.close(); } catch (_) {}
      return ok ? "works" : "not a peer connection";
    } catch (e) {
      return "throws";
    }
  }
  function probe(name, getWindow) {
    try {
      const w = getWindow();
      if (!w) { out.routes[name] = "no window"; return; }
      out.routes[name] = works(w.RTCPeerConnection) + "/" + works(w.webkitRTCPeerConnection);
    } catch (e) {
      out.routes[name] = "error: " + e;
    }
  }
  const box = document.getElementById("box");
  const frame = (attrs) => Object.assign(document.createElement("iframe"), attrs || {});
  probe("own window", () => window);
  probe("self.constructor", () => ({ RTCPeerConnection: window.RTCPeerConnection && window.RTCPeerConnection.prototype.constructor }));
  const a = frame(); box.appendChild(a);
  probe("appendChild contentWindow", () => a.contentWindow);
  const b = frame({ name: "viaReplace" }); const holder = document.createElement("div"); box.appendChild(holder); holder.replaceChildren(b);
  probe("replaceChildren frames[i]", () => window.frames[window.frames.length - 1]);
  const c = frame(); box.append(c);
  probe("append contentDocument.defaultView", () => c.contentDocument.defaultView);
  const d = document.createElement("div"); box.appendChild(d); d.innerHTML = '<iframe name="viaMarkup"></iframe>';
  probe("innerHTML frames[name]", () => window.frames.viaMarkup);
  box.insertAdjacentHTML("beforeend", '<iframe name="viaAdjacent"></iframe>');
  probe("insertAdjacentHTML frames[name]", () => window.frames.viaAdjacent);
  box.appendChild(document.createRange().createContextualFragment('<iframe name="viaRange"></iframe>'));
  probe("range fragment frames[name]", () => window.frames.viaRange);
  const e = a.contentDocument.createElement("iframe");
  a.contentWindow.Node.prototype.appendChild.call(box, e);
  probe("child realm's appendChild", () => e.contentWindow);
  const inner = a.contentDocument.createElement("iframe"); a.contentDocument.body.appendChild(inner);
  probe("frame inside a frame", () => inner.contentWindow);
  probe("frame inside a frame by frames[0][0]", () => a.contentWindow.frames[0]);
  const s = frame({ srcdoc: "<p>own document</p>" });
  const loaded = new Promise((resolve) => { s.onload = resolve; });
  box.appendChild(s);
  await loaded;
  probe("srcdoc frame after load", () => s.contentWindow);
  parent.postMessage({ probe: out }, "*");
})();
</script></body></html>
)HTML";

// `load` adds its message listener before it sets `src`, so a quick report can't be missed, and it
// accepts a report from its own frame's window alone. Without a report within 20 seconds it
// rejects, which ends the script and shows up as "thrown". The two frames load one after the
// other: first the host without WebRTC, then the one opened with queltWebRtc=1.
constexpr const char *kFrameScenario = R"JS(
function load(src) {
  return new Promise((resolve, reject) => {
    const f = document.createElement("iframe");
    const timer = setTimeout(() => reject(new Error("no report from " + src)), 20000);
    window.addEventListener("message", function on(ev) {
      if (ev.source !== f.contentWindow || !ev.data || !ev.data.probe) return;
      clearTimeout(timer);
      window.removeEventListener("message", on);
      resolve(ev.data.probe);
    });
    f.src = src;
    document.body.appendChild(f);
  });
}
const works = typeof RTCPeerConnection === "function" && typeof new RTCPeerConnection().createOffer === "function";
return {
  mainWorks: works,
  blocked: await load("http://app-e2e.queltapp.localhost/probe"),
  allowed: await load("http://app-allowed.queltapp.localhost/probe?queltWebRtc=1"),
};
)JS";

// The probe page is written to a file whose path goes to the shell through the environment, so the
// variable has to be set before the scenario starts. The same page is then loaded under both hosts
// and differs just in what it reports.
TEST(NativeShellPage, CrossSiteFrameHasNoHooksAndNoWorkingPeerConnection) {
#ifndef QUELT_TEST_BUILD
  // GTEST_SKIP returns from the test, so the code below is still compiled in such a build but does
  // not run.
  GTEST_SKIP() << "needs a build configured with QUELT_TEST_BUILD (hosted-app test page)";
#endif
  ScratchDir dir;
  auto page = dir.path() / "probe.html";
  // The temporary stream is closed at the end of this statement, so the page is complete on disk
  // before its path is handed over.
  std::ofstream(page) << kProbePage;
  ::setenv("QUELT_TEST_QUELTAPP_PAGE", page.c_str(), 1);
  nlohmann::json r = scenario_in_shell(dir, kFrameScenario);
  ::unsetenv("QUELT_TEST_QUELTAPP_PAGE");
  // A frame that never reported also ends up here, through the rejection in `load`.
  ASSERT_FALSE(r.contains("thrown")) << r.dump(2);
  const auto &v = r["value"];
  // The probe can see a working connection: window main has one, and so has a hosted app
  // opened with WebRTC allowed.
  EXPECT_TRUE(v["mainWorks"]);
  // The two halves are RTCPeerConnection and webkitRTCPeerConnection, in that order. "works" means
  // that an object could be constructed and has both createDataChannel and createOffer.
  EXPECT_EQ(v["allowed"]["routes"]["own window"], "works/works") << v["allowed"].dump(2);

  const auto &blocked = v["blocked"];
  // The origin comes from the probe itself and shows that it ran on the hosted-app host,
  // cross-site to window main.
  EXPECT_EQ(blocked["origin"], "http://app-e2e.queltapp.localhost");
  // A name is reported if it is in the window or its value is not undefined, so even a global set
  // to undefined would be listed.
  EXPECT_EQ(blocked["globals"], nlohmann::json::array());
  // Allowing WebRTC gives the frame a peer connection but none of the shell's globals.
  EXPECT_EQ(v["allowed"]["globals"], nlohmann::json::array());
  // One entry for each `probe` call in the page. `probe` records an entry even if it fails, so a
  // smaller number means that the page changed or two routes share a name. Adding a route means
  // raising the count.
  ASSERT_EQ(blocked["routes"].size(), 12u) << blocked.dump(2);
  for (auto &[route, state] : blocked["routes"].items()) {
    std::string text = state.get<std::string>();
    // Searches the whole text, so a single working half such as "absent/works" fails.
    // "absent/absent" and "throws/throws" pass.
    EXPECT_EQ(text.find("works"), std::string::npos) << route << ": " << text;
    // "error: ..." means that the probe could not carry out the route at all, which would prove
    // nothing about the peer connection there.
    EXPECT_EQ(text.find("error"), std::string::npos) << route << ": " << text;
    // For the same reason a route has to reach a window before its result counts.
    EXPECT_NE(text, "no window") << route;
  }
}

}  // namespace
}  // namespace quelt::app::e2e
