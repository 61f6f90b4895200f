"use strict";
// The start scripts in real headless Chromium: the native-shell script's guards and read-only
// globals, and the WebRTC removal across frames by every insertion route.
const test = require("node:test");
const assert = require("node:assert/strict");
const { joinedText } = require("../load.js");
const { Chromium } = require("./cdp.js");

const skip = Chromium.available() ? false : "chromium is not installed";

// Stands in for the framework's IPC global (top-level document only), recording every call.
const FAKE_IPC = `if (window.top === window) {
  window.__ipcCalls = [];
  window.__queltIpc = { invoke(command, args) { window.__ipcCalls.push([command, typeof args]); return Promise.resolve(null); } };
}`;

const html = (body) => `<!doctype html><html><head></head><body>${body}</body></html>`;
const ROUTES = new Map([
  ["http://quelt.localhost/index.html", html('<iframe id="hosted" src="http://app-a.queltapp.localhost/plain.html"></iframe><iframe id="own" src="/child.html"></iframe>')],
  ["http://quelt.localhost/child.html", html("<p>child</p>")],
  [
    "http://app-a.queltapp.localhost/",
    html(`<script>document.write('<iframe id="written"></iframe>')</script>
<script>window.r = { written: typeof frames[0].RTCPeerConnection };</script>
<iframe id="parsed"></iframe>
<script>window.r.parsed = typeof frames[1].RTCPeerConnection;</script>
<iframe id="same" src="/inner.html"></iframe>
<iframe id="asks" src="/inner.html?queltWebRtc=1"></iframe>
<iframe id="other" src="http://other.localhost/"></iframe>`),
  ],
  ["http://app-a.queltapp.localhost/plain.html", html("<p>hosted</p>")],
  ["http://app-a.queltapp.localhost/inner.html", html("<script>window.me = typeof RTCPeerConnection;</script>")],
  ["http://app-a.queltapp.localhost/inner.html?queltWebRtc=1", html("<script>window.me = typeof RTCPeerConnection;</script>")],
  ["http://other.localhost/", html("<p>other</p>")],
  ["http://app-b.queltapp.localhost/?queltWebRtc=1", html('<iframe id="inner" src="/inner.html"></iframe>')],
  ["http://app-b.queltapp.localhost/inner.html", html("<script>window.me = typeof RTCPeerConnection;</script>")],
]);

let browser = null;
let page = null;

test.before(async () => {
  if (skip) return;
  browser = new Chromium();
  page = await browser.openPage(
    [FAKE_IPC, joinedText("native_shell"), joinedText("webrtc_removal"), joinedText("tile_frame_bridge")],
    (url) => (ROUTES.has(url) ? { body: ROUTES.get(url) } : null),
  );
});

test.after(async () => {
  if (browser) await browser.close();
});

test("main page: the native-shell object, read-only hooks, top document only, WebRTC kept", { skip }, async () => {
  await page.navigate("http://quelt.localhost/index.html");
  const facts = await page.evaluate(`(() => {
    "use strict";
    const out = { version: WextalNativeShell.version, platform: WextalNativeShell.platform, rtc: typeof RTCPeerConnection };
    out.noMacMembers = !("captureView" in WextalNativeShell) && !("printPdf" in WextalNativeShell);
    try { window.WextalNativeShell = {}; out.assign = "allowed"; } catch (e) { out.assign = e.name; }
    try { window.__queltDesktopUpdateReady = null; out.hook = "allowed"; } catch (e) { out.hook = e.name; }
    out.rootClass = document.documentElement.classList.contains("wextal-native-shell");
    out.childShell = typeof document.getElementById("own").contentWindow.WextalNativeShell;
    out.firstStoreCall = window.__ipcCalls.find((c) => c[0] === "store_call");
    return out;
  })()`);
  assert.deepEqual(facts, {
    version: "2",
    platform: "chromium",
    rtc: "function",
    noMacMembers: true,
    assign: "TypeError",
    hook: "TypeError",
    rootClass: true,
    childShell: "undefined",
    firstStoreCall: ["store_call", "string"],
  });
  const [hostedFrame] = await page.framesAt("http://app-a.queltapp.localhost/");
  const inHosted = await page.evaluate("[typeof RTCPeerConnection, typeof webkitRTCPeerConnection, typeof WextalNativeShell, window.__queltRtcBlocked]", hostedFrame);
  assert.deepEqual(inHosted, ["undefined", "undefined", "undefined", true]);
});

test("hosted app: no frame inside it gets WebRTC, by any route", { skip }, async () => {
  await page.navigate("http://app-a.queltapp.localhost/");
  assert.deepEqual(await page.evaluate("[typeof RTCPeerConnection, window.r]"), ["undefined", { written: "undefined", parsed: "undefined" }]);
  const routes = await page.evaluate(`(() => {
    const out = {};
    const newest = () => frames[frames.length - 1];
    const check = (name, insert) => {
      const before = frames.length;
      insert();
      out[name] = frames.length > before ? typeof newest().RTCPeerConnection + "/" + typeof window[frames.length - 1].webkitRTCPeerConnection : "not inserted";
    };
    const make = () => document.createElement("iframe");
    check("appendChild", () => document.body.appendChild(make()));
    check("insertBefore", () => document.body.insertBefore(make(), document.body.firstChild));
    check("append", () => document.body.append(make()));
    check("prepend", () => document.body.prepend(make()));
    check("after", () => document.body.lastElementChild.after(make()));
    check("replaceWith", () => document.body.appendChild(document.createElement("p")).replaceWith(make()));
    check("replaceChildren", () => document.body.appendChild(document.createElement("div")).replaceChildren(make()));
    check("insertAdjacentHTML", () => document.body.insertAdjacentHTML("beforeend", "<iframe></iframe>"));
    check("innerHTML", () => { document.body.appendChild(document.createElement("div")).innerHTML = "<iframe></iframe>"; });
    check("outerHTML", () => { document.body.appendChild(document.createElement("div")).outerHTML = "<iframe></iframe>"; });
    check("setHTMLUnsafe", () => document.body.appendChild(document.createElement("div")).setHTMLUnsafe("<iframe></iframe>"));
    check("range", () => { const r = document.createRange(); r.selectNodeContents(document.body); r.insertNode(make()); });
    check("fragment", () => { const f = document.createDocumentFragment(); f.append(make()); document.body.append(f); });
    check("childRealmAppend", () => frames[0].Node.prototype.appendChild.call(document.body, make()));
    const viaDocument = document.body.appendChild(make());
    out.contentDocument = typeof viaDocument.contentDocument.defaultView.RTCPeerConnection;
    const shadowHost = document.body.appendChild(document.createElement("div"));
    const shadowFrame = shadowHost.attachShadow({ mode: "closed" }).appendChild(make());
    out.shadow = typeof shadowFrame.contentWindow.RTCPeerConnection;
    return out;
  })()`);
  for (const [route, result] of Object.entries(routes)) {
    assert.ok(result === "undefined/undefined" || result === "undefined", `${route}: ${result}`);
  }
  // Frames with documents of their own: their copy of the script sees the blocked parent, and
  // the allow request does not help under it. Another origin decides for itself.
  await page.evaluate("new Promise((resolve) => (document.readyState === 'complete' ? resolve() : addEventListener('load', resolve)))");
  assert.equal(await page.evaluate("document.getElementById('same').contentWindow.me"), "undefined");
  assert.equal(await page.evaluate("document.getElementById('asks').contentWindow.me"), "undefined");
  const [otherFrame] = await page.framesAt("http://other.localhost/");
  assert.equal(await page.evaluate("typeof RTCPeerConnection", otherFrame), "function");
});

test("hosted app opened with WebRTC allowed keeps it, in its same-origin frames too", { skip }, async () => {
  await page.navigate("http://app-b.queltapp.localhost/?queltWebRtc=1");
  assert.equal(await page.evaluate("typeof new RTCPeerConnection().createDataChannel"), "function");
  assert.equal(await page.evaluate("window.__queltRtcAllowed"), true);
  assert.equal(await page.evaluate("document.getElementById('inner').contentWindow.me"), "function");
});
