"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadScript, joinedText } = require("./load.js");
const { makePage, closePages, skip } = require("./dom.js");

test.afterEach(closePages);
const s = loadScript("native_shell");

test("banner state: stored placements that cannot be used give the default", () => {
  const fallback = { right: false, top: false, x: 16, y: 16 };
  const rows = [
    ["not json", { placement: fallback, collapsed: false }],
    ["null", { placement: fallback, collapsed: false }],
    ['{"collapsed":true,"placement":{"right":"yes","top":true,"x":1,"y":2}}', { placement: fallback, collapsed: true }],
    ['{"collapsed":true,"placement":{"right":true,"top":true,"x":1}}', { placement: fallback, collapsed: true }],
    ['{"collapsed":1,"placement":{"right":true,"top":false,"x":5,"y":7}}', { placement: { right: true, top: false, x: 5, y: 7 }, collapsed: false }],
  ];
  for (const [text, expected] of rows) assert.deepEqual(s.parseBannerState(text), expected, text);
});

test("banner placement: corners, clamping, keys and the drag threshold", () => {
  // A 200x40 bar in an 800x600 window.
  assert.deepEqual(s.placementFromPosition(10, 500, 800, 600, 200, 40), { right: false, top: false, x: 10, y: 60 });
  assert.deepEqual(s.placementFromPosition(590, 20, 800, 600, 200, 40), { right: true, top: true, x: 10, y: 20 });
  assert.deepEqual(s.placementFromPosition(300, 280, 800, 600, 200, 40), { right: false, top: true, x: 300, y: 280 }, "the middle counts as top");
  assert.deepEqual(s.clampPlacement({ right: true, top: false, x: 900, y: -5 }, 800, 600, 200, 40), { right: true, top: false, x: 600, y: 0 });
  assert.deepEqual(s.clampPlacement({ right: false, top: false, x: 50, y: 50 }, 100, 100, 300, 40), { right: false, top: false, x: 0, y: 50 });
  const cycle = [];
  let p = { right: false, top: false, x: 3, y: 3 };
  for (let i = 0; i < 4; i += 1) {
    p = s.nextCornerPlacement(p);
    cycle.push(s.cornerName(p));
  }
  assert.deepEqual(cycle, ["bottom-right", "top-right", "top-left", "bottom-left"]);
  assert.deepEqual(s.placementAfterKey({ right: true, top: false, x: 16, y: 16 }, "ArrowLeft", false), { right: true, top: false, x: 26, y: 16 });
  assert.deepEqual(s.placementAfterKey({ right: false, top: false, x: 16, y: 16 }, "ArrowUp", true), { right: false, top: false, x: 16, y: 66 });
  assert.equal(s.placementAfterKey({ right: false, top: false, x: 16, y: 16 }, "Enter", false), null);
  assert.equal(s.movedBeyondThreshold(3, 0), false, "a press moved by 3 px is still a click");
  assert.equal(s.movedBeyondThreshold(3, 3), true);
});

test("tile layout helpers: hit-test points, clipping and sources", () => {
  const points = s.hitTestPoints({ x: 10, y: 20, w: 100, h: 40 });
  assert.equal(points.length, 21);
  assert.ok(!points.some(([x, y]) => (x === 11 || x === 118) && (y === 21 || y === 58)), "no corners");
  assert.ok(points.some(([x, y]) => x === 60 && y === 40), "the centre");
  assert.deepEqual(s.intersectRects({ x: 0, y: -50, w: 100, h: 100 }, { x: 0, y: 0, w: 800, h: 600 }), { x: 0, y: 0, w: 100, h: 50 });
  assert.deepEqual(s.intersectRects({ x: 0, y: 0, w: 10, h: 10 }, { x: 20, y: 20, w: 5, h: 5 }), { x: 20, y: 20, w: 0, h: 0 });
  for (const [src, ok] of [["https://a.example/", true], ["HTTP://a.example/", true], ["/relative", false], ["about:blank", false], ["data:text/html,x", false], [null, false]]) {
    assert.equal(s.isHttpSource(src), ok, String(src));
  }
  assert.deepEqual(s.approvedOrigins("not a list"), []);
  assert.equal(s.validFrameNav({ tileId: "t", action: "state" }), true);
  assert.equal(s.validFrameNav({ tileId: "t", action: "home" }), false);
  assert.equal(s.validFrameNav({ tileId: 5, action: "back" }), false);
});

// A main page with one tile frame running the bridge.
function tilePage(name) {
  const { w } = makePage("http://quelt.localhost/index.html");
  const frame = w.document.createElement("iframe");
  frame.name = name;
  w.document.body.appendChild(frame);
  const reports = [];
  w.addEventListener("message", (event) => {
    if (event.data && event.data.__queltTileFrame) reports.push(JSON.parse(JSON.stringify(event.data.__queltTileFrame)));
  });
  frame.contentWindow.name = name; // browsers name the frame's window after the element; jsdom does not
  frame.contentWindow.eval(joinedText("tile_frame_bridge"));
  return { w, frame, child: frame.contentWindow, reports };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 30));

async function reportsReach(reports, n) {
  const end = Date.now() + 2000;
  while (reports.length < n && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 5));
}

test("tile-frame bridge: reports history changes and answers the main page's requests", { skip }, async () => {
  const { child, reports } = tilePage("quelt-tile-t7");
  child.history.pushState({ step: 1 }, "");
  await reportsReach(reports, 1);
  assert.deepEqual(reports.map((r) => [r.tileId, r.kind, r.url]), [["t7", "change", child.location.href]]);
  child.dispatchEvent(new child.MessageEvent("message", { data: { __queltTileNav: "state" }, source: child.parent }));
  child.dispatchEvent(new child.MessageEvent("message", { data: { __queltTileNav: "state" }, source: child })); // not the parent
  await reportsReach(reports, 3);
  assert.deepEqual(reports.map((r) => r.kind), ["change", "state"]);
  assert.deepEqual([reports[1].canGoBack, reports[1].canGoForward], [false, false]);
});

test("tile-frame bridge: only direct children named quelt-tile- report", { skip }, async () => {
  const empty = tilePage("quelt-tile-");
  empty.child.history.replaceState({}, "");
  await reportsReach(empty.reports, 1);
  assert.deepEqual(empty.reports.map((r) => r.tileId), [""]);

  const other = tilePage("some-frame");
  other.child.history.pushState({}, "");
  await tick();
  assert.deepEqual(other.reports, []);

  // Two levels deep: its parent is not the top window.
  const outer = tilePage("quelt-tile-outer");
  const inner = outer.child.document.body.appendChild(outer.child.document.createElement("iframe"));
  inner.name = "quelt-tile-inner";
  inner.contentWindow.name = inner.name;
  const innerReports = [];
  outer.child.addEventListener("message", (event) => innerReports.push(event.data));
  inner.contentWindow.eval(joinedText("tile_frame_bridge"));
  inner.contentWindow.history.pushState({}, "");
  await tick();
  assert.deepEqual(innerReports, []);
});
