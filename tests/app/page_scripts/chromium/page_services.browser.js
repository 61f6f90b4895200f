"use strict";
// Page services in headless Chromium: what needs a real engine (layout, Web Cryptography,
// service workers, re-running at every document load, frame messaging).
const test = require("node:test");
const assert = require("node:assert/strict");
const { joinedText } = require("../load.js");
const { Chromium } = require("./cdp.js");

const skip = Chromium.available() ? false : "chromium is not installed";

// Stands in for the framework's IPC global, recording every call with a JSON copy of its
// arguments (binary bodies are recorded as their kind only).
// Stands in for the framework's IPC global, recording every call with a JSON copy of its
// arguments (the head of a binary body). It answers `net_fetch` like the shell would.
const FAKE_IPC = `if (window.top === window) {
  const frameHead = (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const n = new DataView(bytes.buffer).getUint32(0, true);
    return JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + n)));
  };
  const frame = (head, text) => {
    const h = new TextEncoder().encode(JSON.stringify(head));
    const b = new TextEncoder().encode(text);
    const f = new Uint8Array(4 + h.length + b.length);
    new DataView(f.buffer).setUint32(0, h.length, true);
    f.set(h, 4);
    f.set(b, 4 + h.length);
    return btoa(String.fromCharCode(...f));
  };
  window.__ipcCalls = [];
  window.__queltIpc = { invoke(command, args) {
    const recorded = typeof args === "string" ? frameHead(args) : typeof args === "object" && !ArrayBuffer.isView(args) ? JSON.parse(JSON.stringify(args)) : typeof args;
    window.__ipcCalls.push([command, recorded]);
    if (command === "net_fetch") {
      return Promise.resolve(frame({ status: 200, statusText: "OK", headers: [["content-type", "text/plain"]], streaming: false }, "via shell"));
    }
    return Promise.resolve(null);
  } };
}`;

const TILE_PAGE = `<!doctype html><html><head><style>
body { margin: 0 }
#a { position: absolute; left: 10px; top: 300px; width: 200px; height: 100px; border: 0 }
#wrap { position: absolute; left: 300px; top: 0; width: 300px; height: 200px; overflow: auto }
#b { display: block; width: 200px; height: 200px; border: 0 }
#cover { position: absolute; left: 100px; top: 340px; width: 30px; height: 30px; background: red; display: none }
</style></head><body>
<script>window.__states = []; addEventListener("message", (e) => { if (e.data && e.data.type === "frame-state") __states.push(e.data.state); });</script>
<iframe id="a" name="quelt-tile-a" src="http://quelt.localhost/tile.html"></iframe>
<div id="wrap"><div style="height: 100px"></div><iframe id="b" name="quelt-tile-b" src="http://quelt.localhost/tile.html"></iframe><div style="height: 1000px"></div></div>
<iframe name="quelt-tile-c" src="about:blank"></iframe>
<div id="cover"></div>
</body></html>`;

const ROUTES = new Map([
  ["http://quelt.localhost/index.html", TILE_PAGE],
  // Cross-origin answers without CORS headers: the page itself may not read them.
  ["http://api.localhost/data", "direct"],
  ["http://api3.localhost/form", "direct"],
  ["http://quelt.localhost/tile.html", "<!doctype html><html><body><p>tile</p></body></html>"],
  // A page that writes the language it is in while it is parsed, as the needs-update page does.
  ["http://quelt.localhost/parsed-lang.html", `<!doctype html><html lang="en"><body><p>Hallo</p>
<script>document.documentElement.lang = "de";</script></body></html>`],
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
  await browser.send("Emulation.setDeviceMetricsOverride", { width: 800, height: 600, deviceScaleFactor: 1, mobile: false }, page.sessionId);
  await page.navigate("http://quelt.localhost/index.html");
});

test.after(async () => {
  if (browser) await browser.close();
});

// Polls an expression in the page until check(value) holds.
async function until(expression, check, ms = 5000) {
  const end = Date.now() + ms;
  let value;
  while (Date.now() < end) {
    value = await page.evaluate(expression);
    if (check(value)) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`timed out; last value ${JSON.stringify(value)}`);
}

const LAST_LAYOUT = `(() => { const c = __ipcCalls.filter((x) => x[0] === "web_tiles_layout"); return c.length ? c[c.length - 1][1].tiles : null; })()`;

test("boot self-check: Ed25519 signs and verifies in the web view", { skip }, async () => {
  const check = await until("window.__queltDesktopBootCheck || null", (v) => v !== null);
  assert.deepEqual(check.ed25519, { supported: true, signatureBytes: 64, verified: true, rawPublicKeyBytes: 32 });
  assert.equal(check.origin, "http://quelt.localhost");
  assert.equal(check.indexedDB, true);
  assert.equal(check.serviceWorker, true);
  const reports = await page.evaluate(`__ipcCalls.filter((c) => c[0] === "report_boot_check").length`);
  assert.equal(reports, 1);
});

test("service workers: registration is refused", { skip }, async () => {
  const refusal = await page.evaluate(`navigator.serviceWorker.register("/sw.js").then(() => "registered", (e) => e.name + ": " + e.message)`);
  assert.equal(refusal, "NotSupportedError: Service workers are disabled in the Quelt desktop app.");
});

test("tile layout: frames, clips and the hit test", { skip }, async () => {
  const tiles = await until(LAST_LAYOUT, (t) => Array.isArray(t) && t.length === 2 && t.every((x) => x.visible));
  const byId = Object.fromEntries(tiles.map((t) => [t.id, t]));
  assert.deepEqual(byId.a, { id: "a", url: "http://quelt.localhost/tile.html", frame: { x: 10, y: 300, w: 200, h: 100 }, clip: { x: 10, y: 300, w: 200, h: 100 }, visible: true });
  // Half of b lies below the scroll container's client area.
  assert.deepEqual(byId.b.frame, { x: 300, y: 100, w: 200, h: 200 });
  assert.deepEqual(byId.b.clip, { x: 300, y: 100, w: 200, h: 100 });

  await page.evaluate(`document.getElementById("cover").style.display = "block"`);
  await until(LAST_LAYOUT, (t) => t.find((x) => x.id === "a").visible === false);
  await page.evaluate(`document.getElementById("wrap").style.display = "none"`);
  const hidden = await until(LAST_LAYOUT, (t) => t.find((x) => x.id === "b").clip.w === 0);
  assert.equal(hidden.find((x) => x.id === "b").visible, false);

  await page.evaluate(`window.__queltDesktopWebTiles.overlays(["a"])`);
  await until(`document.getElementById("a").hasAttribute("data-quelt-native-overlay")`, (v) => v === true);
  assert.equal(await page.evaluate(`getComputedStyle(document.getElementById("a")).opacity`), "0");
});

test("tile-frame bridge: a tile's load reaches the web application as its state", { skip }, async () => {
  const states = await until("__states", (s) => s.some((x) => x.tileId === "b"));
  assert.deepEqual(states.find((x) => x.tileId === "b"), { tileId: "b", url: "http://quelt.localhost/tile.html", canGoBack: false, canGoForward: false });
  const answer = await page.evaluate(`new Promise((resolve) => {
    addEventListener("message", (e) => { if (e.data && e.data.dir === "ext->quelt" && e.data.id === 41) resolve(e.data); });
    postMessage({ channel: "quelt-frame-helper", dir: "quelt->ext", id: 41, type: "frame-nav", payload: { tileId: "b", action: "state" } }, "*");
  })`);
  assert.equal(answer.ok, true);
  assert.equal(answer.result.tileId, "b");
  // The "state" request makes the tile report again.
  await until("__states.filter((x) => x.tileId === 'b').length", (n) => n >= 2);
});

test("CORS fallback: a response the page may not read comes through the shell; a simple POST is not repeated", { skip }, async () => {
  const body = await page.evaluate(`fetch("http://api.localhost/data").then((r) => r.text())`);
  assert.equal(body, "via shell");
  const sent = await page.evaluate(`__ipcCalls.filter((c) => c[0] === "net_fetch").map((c) => c[1])`);
  assert.equal(sent.length, 1);
  assert.deepEqual([sent[0].url, sent[0].method, sent[0].redirect], ["http://api.localhost/data", "GET", "follow"]);
  const info = await page.evaluate(`__ipcCalls.filter((c) => c[0] === "shell_log" && c[1].level === "info").map((c) => c[1].message)`);
  assert.deepEqual(info, ["requests to http://api.localhost go through the shell (no CORS for http://quelt.localhost)"]);

  // The origin is known now, but a simple POST elsewhere that fails is never sent twice.
  const post = await page.evaluate(`fetch("http://api3.localhost/form", { method: "POST", body: "a=1" }).then(() => "ok", (e) => e.name)`);
  assert.equal(post, "TypeError");
  assert.equal(await page.evaluate(`__ipcCalls.filter((c) => c[0] === "net_fetch").length`), 1);
  assert.equal(await page.evaluate(`fetch("/tile.html").then((r) => r.status)`), 200);
  assert.equal(await page.evaluate(`__ipcCalls.filter((c) => c[0] === "net_fetch").length`), 1);
});

test("language follower and update prompt", { skip }, async () => {
  await page.evaluate(`document.documentElement.lang = "de-AT"`);
  await until(`__ipcCalls.filter((c) => c[0] === "ui_language").map((c) => c[1].language)`, (v) => v.length === 1 && v[0] === "de");
  const prompt = await page.evaluate(`(() => {
    __queltDesktopUpdateReady("9.9");
    const el = document.getElementById("quelt-desktop-update");
    const style = getComputedStyle(el);
    return { text: el.firstChild.textContent, position: style.position, z: style.zIndex, bottom: style.bottom, button: el.querySelector("button").textContent };
  })()`);
  assert.deepEqual(prompt, { text: "Eine neue Quelt-Version ist bereit (9.9).", position: "fixed", z: "2147483647", bottom: "24px", button: "Neu laden" });
  await page.evaluate(`document.documentElement.lang = "fr"`);
  await until(`document.getElementById("quelt-desktop-update").firstChild.textContent`, (t) => t === "Une nouvelle version de Quelt est prête (9.9).");
});

test("start scripts run again at every document load", { skip }, async () => {
  await page.evaluate("window.__marker = 1");
  const loaded = new Promise((resolve) => {
    const onLoad = (params, sid) => {
      if (sid !== page.sessionId) return;
      browser.off("Page.loadEventFired", onLoad);
      resolve();
    };
    browser.on("Page.loadEventFired", onLoad);
  });
  await browser.send("Page.reload", {}, page.sessionId);
  await loaded;
  const after = await page.evaluate(`[typeof window.__marker, WextalNativeShell.version, __ipcCalls.filter((c) => c[0] === "store_call").length >= 1]`);
  assert.deepEqual(after, ["undefined", "2", true]);
});

test("the language a document sets while it is parsed is not reported; later changes are", { skip }, async () => {
  await page.navigate("http://quelt.localhost/parsed-lang.html");
  assert.equal(await page.evaluate("document.documentElement.lang"), "de");
  assert.deepEqual(await page.evaluate(`__ipcCalls.filter((c) => c[0] === "ui_language")`), []);
  await page.evaluate(`document.documentElement.lang = "nl"`);
  await until(`__ipcCalls.filter((c) => c[0] === "ui_language").map((c) => c[1].language)`, (v) => v.length === 1 && v[0] === "nl");
});
