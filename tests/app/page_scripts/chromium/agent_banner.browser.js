"use strict";
// The agent banner in headless Chromium: real pointer and keyboard input.
const test = require("node:test");
const assert = require("node:assert/strict");
const { joinedText } = require("../load.js");
const { Chromium } = require("./cdp.js");

const skip = Chromium.available() ? false : "chromium is not installed";
const FAKE_IPC = `if (window.top === window) {
  window.__ipcCalls = [];
  window.__queltIpc = { invoke(command) { window.__ipcCalls.push(command); return Promise.resolve(null); } };
}`;
const PAGE = '<!doctype html><html lang="en"><head></head><body style="margin:0"><p>app</p></body></html>';

let browser = null;
let page = null;

test.before(async () => {
  if (skip) return;
  browser = new Chromium();
  page = await browser.openPage([FAKE_IPC, joinedText("native_shell")], (url) => (url.startsWith("http://quelt.localhost/") ? { body: PAGE } : null));
  await browser.send("Emulation.setDeviceMetricsOverride", { width: 800, height: 600, deviceScaleFactor: 1, mobile: false }, page.sessionId);
  await page.navigate("http://quelt.localhost/index.html");
  await page.evaluate(`localStorage.clear(); __queltDesktopAgentClients([{ id: "a", name: "Agent A" }])`);
});

test.after(async () => {
  if (browser) await browser.close();
});

const mouse = (type, x, y, buttons) =>
  browser.send("Input.dispatchMouseEvent", { type, x, y, button: "left", buttons, clickCount: 1 }, page.sessionId);
const key = async (name, keyCode, modifiers = 0) => {
  const event = { key: name, code: name, windowsVirtualKeyCode: keyCode, modifiers };
  await browser.send("Input.dispatchKeyEvent", { type: "rawKeyDown", ...event }, page.sessionId);
  await browser.send("Input.dispatchKeyEvent", { type: "keyUp", ...event }, page.sessionId);
};
const rectOf = (selector) =>
  page.evaluate(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; })()`);
const stored = () => page.evaluate(`JSON.parse(localStorage.getItem("quelt-desktop-agent-banner"))`);
const settleFrames = () => page.evaluate("new Promise((r) => requestAnimationFrame(() => setTimeout(r, 20)))");

test("agent banner: default corner, grip click, a 3 px press, a drag and the keys", { skip }, async () => {
  const bar = await rectOf("#quelt-desktop-agents");
  assert.deepEqual([bar.x, Math.round(bar.y + bar.h)], [16, 600 - 16], "bottom left, 16 px from both edges");

  // A click on the grip sends the bar to the next corner.
  let grip = await rectOf("#quelt-desktop-agents .grip");
  await mouse("mousePressed", grip.x + 5, grip.y + 5, 1);
  await mouse("mouseReleased", grip.x + 5, grip.y + 5, 0);
  await settleFrames();
  assert.deepEqual((await stored()).placement, { right: true, top: false, x: 16, y: 16 });

  // A press moved by 3 px and released still counts as a click.
  grip = await rectOf("#quelt-desktop-agents .grip");
  await mouse("mousePressed", grip.x + 5, grip.y + 5, 1);
  await mouse("mouseMoved", grip.x + 8, grip.y + 5, 1);
  await mouse("mouseReleased", grip.x + 8, grip.y + 5, 0);
  await settleFrames();
  assert.deepEqual((await stored()).placement, { right: true, top: true, x: 16, y: 16 });

  // A drag moves the bar; its placement becomes the corner nearest to its centre. The click
  // that ends the drag does not also move it to the next corner.
  grip = await rectOf("#quelt-desktop-agents .grip");
  const start = { x: grip.x + 5, y: grip.y + 5 };
  await mouse("mousePressed", start.x, start.y, 1);
  for (let i = 1; i <= 5; i += 1) await mouse("mouseMoved", start.x - 100 * i, start.y + 80 * i, 1);
  await mouse("mouseReleased", start.x - 500, start.y + 400, 0);
  await settleFrames();
  const dragged = (await stored()).placement;
  assert.equal(dragged.right, false);
  assert.equal(dragged.top, false);
  const after = await rectOf("#quelt-desktop-agents");
  assert.equal(Math.round(after.x), Math.round(dragged.x));
  assert.equal(Math.round(600 - (after.y + after.h)), Math.round(dragged.y));
  assert.equal(await page.evaluate(`document.getElementById("quelt-desktop-agents").classList.contains("dragging")`), false);

  // Keys on the focused grip: Home resets, arrows move by 10 px (50 with Shift).
  await page.evaluate(`document.querySelector("#quelt-desktop-agents .grip").focus()`);
  await key("Home", 36);
  assert.deepEqual((await stored()).placement, { right: false, top: false, x: 16, y: 16 });
  await key("ArrowUp", 38);
  await key("ArrowRight", 39, 8);
  assert.deepEqual((await stored()).placement, { right: false, top: false, x: 66, y: 26 });
  const announced = await page.evaluate(`new Promise((r) => setTimeout(() => r(document.querySelector("#quelt-desktop-agents [aria-live]").textContent), 100))`);
  assert.equal(announced, "Bar bottom left");
});

test("agent banner: the placement survives a reload", { skip }, async () => {
  const before = await stored();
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
  await page.evaluate(`__queltDesktopAgentClients([{ id: "a", name: "Agent A" }])`);
  const bar = await rectOf("#quelt-desktop-agents");
  assert.equal(Math.round(bar.x), before.placement.x);
  assert.equal(Math.round(600 - (bar.y + bar.h)), before.placement.y);
});
