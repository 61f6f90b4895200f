"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadScript, joinedText } = require("./load.js");
const { makePage, closePages, skip } = require("./dom.js");

test.afterEach(closePages);

const s = loadScript("webrtc_removal");

test("WebRTC decision: hosted frames, allow requests and blocked parents", () => {
  const loc = (href) => new URL(href);
  const hosted = [
    ["http://app-a.queltapp.localhost/x", true],
    ["queltapp://app-a/x", true],
    ["http://quelt.localhost/index.html", false],
    ["https://app-a.queltapp.localhost/", false],
    ["http://example.org/", false],
  ];
  for (const [href, expected] of hosted) assert.equal(s.isHostedFrameLocation(loc(href)), expected, href);
  const allow = [
    ["http://app-a.queltapp.localhost/?queltWebRtc=1", true],
    ["http://app-a.queltapp.localhost/?queltWebRtc=true", false],
    ["http://web-a.queltapp.localhost/?queltWebRtc=1", false],
    ["http://app-a.example.org/?queltWebRtc=1", false],
  ];
  for (const [href, expected] of allow) {
    const l = loc(href);
    assert.equal(s.hasWebRtcAllowRequest(l, s.isHostedFrameLocation(l)), expected, href);
  }
  // [hosted, parentBlocked, parentAllowed, allowRequest] -> decision
  const rows = [
    [false, false, false, false, "none"],
    [true, false, false, false, "block"],
    [true, false, false, true, "allow"],
    [false, false, true, false, "allow"],
    [false, true, false, false, "block"],
    [true, true, false, true, "block"],
    [false, true, true, true, "block"],
  ];
  for (const [h, pb, pa, ar, expected] of rows) assert.equal(s.webRtcDecision(h, pb, pa, ar), expected, JSON.stringify([h, pb, pa, ar]));
});

function hostedPage(url = "http://app-a.queltapp.localhost/") {
  const page = makePage(url, undefined, (w) => {
    w.RTCPeerConnection = function RTCPeerConnection() {};
    w.webkitRTCPeerConnection = w.RTCPeerConnection;
  });
  page.w.eval(joinedText("webrtc_removal"));
  return page;
}

const isBlocked = (win) => win.__queltRtcBlocked === true && win.RTCPeerConnection === undefined && win.__queltRtcAllowed === false;

test("WebRTC removal: the main page keeps WebRTC, a hosted app loses it for good", { skip }, () => {
  const main = makePage("http://quelt.localhost/index.html", undefined, (w) => {
    w.RTCPeerConnection = function RTCPeerConnection() {};
  });
  main.w.eval(joinedText("webrtc_removal"));
  assert.equal(typeof main.w.RTCPeerConnection, "function");
  assert.equal(main.w.__queltRtcBlocked, undefined);

  const allowed = makePage("http://app-a.queltapp.localhost/?queltWebRtc=1", undefined, (w) => {
    w.RTCPeerConnection = function RTCPeerConnection() {};
  });
  allowed.w.eval(joinedText("webrtc_removal"));
  assert.equal(typeof allowed.w.RTCPeerConnection, "function");
  assert.equal(allowed.w.__queltRtcAllowed, true);

  const { w } = hostedPage();
  assert.ok(isBlocked(w));
  w.eval('"use strict"; try { window.RTCPeerConnection = function () {}; } catch (e) { window.threw = e instanceof TypeError; }');
  assert.equal(w.threw, true);
  assert.throws(() => Object.defineProperty(w, "RTCPeerConnection", { value: 1 }), TypeError);
  assert.equal(w.RTCPeerConnection, undefined);
});

// Reads a frame element's window through the getter of a realm that no script guards, so
// that reading it does not block it.
function rawWindowReader() {
  const foreign = makePage("http://elsewhere.localhost/").w;
  const get = Object.getOwnPropertyDescriptor(foreign.HTMLIFrameElement.prototype, "contentWindow").get;
  return { foreign, windowOf: (el) => get.call(el) };
}

test("WebRTC removal: every insertion route blocks the new frame at once", { skip }, () => {
  const routes = {
    appendChild: (d) => d.body.appendChild(d.createElement("iframe")),
    insertBefore: (d) => d.body.insertBefore(d.createElement("iframe"), d.body.firstChild),
    replaceChild: (d) => {
      const old = d.body.appendChild(d.createElement("span"));
      d.body.replaceChild(d.createElement("iframe"), old);
    },
    append: (d) => d.body.append("text", d.createElement("iframe")),
    prepend: (d) => d.body.prepend(d.createElement("iframe")),
    before: (d) => d.body.appendChild(d.createElement("p")).before(d.createElement("iframe")),
    after: (d) => d.body.appendChild(d.createElement("p")).after(d.createElement("iframe")),
    replaceWith: (d) => d.body.appendChild(d.createElement("p")).replaceWith(d.createElement("iframe")),
    replaceChildren: (d) => d.body.appendChild(d.createElement("div")).replaceChildren(d.createElement("iframe")),
    insertAdjacentElement: (d) => d.body.insertAdjacentElement("beforeend", d.createElement("iframe")),
    insertAdjacentHTML: (d) => d.body.insertAdjacentHTML("beforeend", "<div><iframe></iframe></div>"),
    innerHTML: (d) => {
      d.body.appendChild(d.createElement("div")).innerHTML = "<section><iframe></iframe></section>";
    },
    outerHTML: (d) => {
      d.body.appendChild(d.createElement("div")).outerHTML = "<iframe></iframe>";
    },
    fragment: (d) => {
      const fragment = d.createDocumentFragment();
      fragment.appendChild(d.createElement("iframe"));
      d.body.appendChild(fragment);
    },
    nestedTree: (d) => {
      const div = d.createElement("div");
      div.innerHTML = "<p><iframe></iframe></p>"; // not in the document yet
      d.body.appendChild(div);
    },
    rangeInsertNode: (d) => {
      const range = d.createRange();
      range.selectNodeContents(d.body);
      range.insertNode(d.createElement("iframe"));
    },
  };
  const { windowOf } = rawWindowReader();
  for (const [name, insert] of Object.entries(routes)) {
    const { w } = hostedPage();
    insert(w.document);
    const frames = [...w.document.querySelectorAll("iframe")];
    assert.equal(frames.length, 1, `${name}: one frame was inserted`);
    const child = windowOf(frames[0]);
    assert.ok(child, `${name}: the frame has a window`);
    assert.ok(isBlocked(child), `${name}: the new frame's window is blocked before any other access`);
  }
});

test("WebRTC removal: a frame inserted by an unguarded function is blocked before the next task; contentDocument blocks", { skip }, async () => {
  const { w } = hostedPage();
  const { foreign, windowOf } = rawWindowReader();
  const rawAppend = foreign.Node.prototype.appendChild;
  const inserted = w.document.createElement("iframe");
  rawAppend.call(w.document.body, inserted);
  await new Promise((resolve) => setImmediate(resolve));
  assert.ok(isBlocked(windowOf(inserted)), "blocked by the observer (or the frame's load event)");

  // A frame in a document that no copy of the script watches: handing out its document blocks it.
  const elsewhere = w.document.createElement("iframe");
  rawAppend.call(foreign.document.body, elsewhere);
  assert.equal(windowOf(elsewhere).__queltRtcBlocked, undefined, "control: nothing has blocked it yet");
  assert.ok(isBlocked(elsewhere.contentDocument.defaultView));
});

test("WebRTC removal: a child frame's own insertion functions are guarded too", { skip }, () => {
  const { w } = hostedPage();
  const helper = w.document.body.appendChild(w.document.createElement("iframe"));
  const childAppend = w.frames[0].Node.prototype.appendChild;
  childAppend.call(w.document.body, w.document.createElement("iframe"));
  assert.ok(isBlocked(w.frames[1]));
  assert.ok(helper);
});
