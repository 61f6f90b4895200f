"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { joinedText } = require("./load.js");
const { makePage, closePages, skip } = require("./dom.js");

test.afterEach(closePages);
const { FakeShell, settle, decodeFrame } = require("./fake_shell.js");

// The main window's page with the native-shell script run as the start script.
function mainPage({ url = "http://quelt.localhost/index.html", prelude = "", ipc = true } = {}) {
  const shell = new FakeShell();
  for (const command of ["shell_log", "ui_language", "report_boot_check", "report_boot_complete", "agent_tools_changed", "agent_page_state", "agent_banner_ready", "web_tiles_layout", "hosted_respond", "relaunch_web", "agent_open_settings"]) {
    shell.handlers.set(command, () => null);
  }
  const page = makePage(url, undefined, (w) => {
    if (ipc) w.__queltIpc = shell.ipc();
  });
  page.w.eval(prelude + joinedText("native_shell"));
  return { ...page, shell };
}

const commands = (shell, name) => shell.calls.filter((c) => c.command === name);
// Objects made in the page's realm, compared by their JSON form.
const plain = (value) => JSON.parse(JSON.stringify(value));

async function until(check, ms = 2000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error("timed out waiting");
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

test("native shell: the object, its fixed members and the root class", { skip }, async () => {
  const { w, shell } = mainPage();
  const api = w.WextalNativeShell;
  assert.equal(api.version, "2");
  assert.equal(api.platform, "chromium");
  assert.equal(api.shellVersion, 8);
  for (const absent of ["captureView", "printPdf", "passkeys"]) assert.ok(!(absent in api), absent);
  assert.deepEqual({ ...api.hostedApps }, { scheme: "http", hostSuffix: ".queltapp.localhost", relayOrigin: "http://quelt-relay.queltapp.localhost" });
  assert.ok(Object.isFrozen(api.appFiles) && Object.isFrozen(api.iroh) && !Object.isFrozen(api));
  assert.ok(w.document.documentElement.classList.contains("wextal-native-shell"));
  await settle();
  // The store layer's reset is the first store call of the page.
  const firstStore = shell.calls.find((c) => c.command === "store_call");
  assert.equal(firstStore.head.op, "reset");
  assert.equal(firstStore.bodyForm, "base64");
  assert.equal(typeof w.__queltDesktopStoreRequests, "function");
});

test("native shell: prelude globals add passkeys; other origins get no hosted apps", { skip }, () => {
  const { w } = mainPage({ prelude: 'window.__queltDesktopLanguage = "de";\nwindow.__queltDesktopPasskeyRpId = "app.example";\n' });
  assert.equal(w.WextalNativeShell.passkeys.rpId, "app.example");
  const other = mainPage({ url: "http://localhost:5173/" });
  assert.ok(!("hostedApps" in other.w.WextalNativeShell));
  assert.equal(other.w.__queltDesktopServeHosted, undefined);
});

test("native shell: read-only globals cannot be replaced, deleted or redefined", { skip }, () => {
  const { w } = mainPage();
  const names = ["WextalNativeShell", "__queltDesktopUpdateReady", "__queltDesktopShellUpdateReady", "__queltDesktopShellUpdateAvailable", "__queltDesktopAgent", "__queltDesktopAgentClients", "__queltDesktopServeHosted"];
  for (const name of names) {
    const before = w[name];
    assert.ok(before, name);
    w.eval(`"use strict"; try { window.${name} = 1; window.__r = "assigned"; } catch (e) { window.__r = e.name; }`);
    assert.equal(w.__r, "TypeError", name);
    assert.equal(w.eval(`delete window.${name}`), false, name);
    assert.throws(() => Object.defineProperty(w, name, { value: 2 }), TypeError, name);
    assert.equal(w[name], before, name);
  }
  assert.ok(Object.isFrozen(w.__queltDesktopAgent));
  // The tile hook is an ordinary property holding a frozen object.
  assert.ok(Object.isFrozen(w.__queltDesktopWebTiles));
  w.__queltDesktopWebTiles = null;
  assert.equal(w.__queltDesktopWebTiles, null);
});

test("native shell: does nothing a second time, in a child frame, or without the IPC", { skip }, async () => {
  const { w, shell } = mainPage();
  const api = w.WextalNativeShell;
  w.eval(joinedText("native_shell"));
  assert.equal(w.WextalNativeShell, api);
  await settle();
  assert.equal(shell.calls.filter((c) => c.command === "store_call" && c.head.op === "reset").length, 1);

  const frame = w.document.body.appendChild(w.document.createElement("iframe"));
  frame.contentWindow.__queltIpc = shell.ipc();
  frame.contentWindow.TextEncoder = TextEncoder;
  frame.contentWindow.TextDecoder = TextDecoder;
  frame.contentWindow.eval(joinedText("native_shell"));
  assert.equal(frame.contentWindow.WextalNativeShell, undefined);

  const bare = mainPage({ ipc: false });
  assert.equal(bare.w.WextalNativeShell, undefined);
  assert.equal(bare.w.__queltDesktopUpdateReady, undefined);
});

test("update prompts: show, replace, relabel on a language change, act", { skip }, async () => {
  const { w, shell } = mainPage({ prelude: 'window.__queltDesktopLanguage = "en";\n' });
  w.__queltDesktopUpdateReady("1.2.3");
  w.__queltDesktopShellUpdateAvailable("0.2.0");
  const prompts = w.document.querySelectorAll("#quelt-desktop-update");
  assert.equal(prompts.length, 1);
  assert.equal(prompts[0].getAttribute("role"), "status");
  assert.equal(prompts[0].textContent, "Quelt 0.2.0 is available.DownloadLater");

  w.document.documentElement.setAttribute("lang", "de-CH");
  await settle();
  w.document.documentElement.setAttribute("lang", "de");
  await settle();
  assert.deepEqual(plain(commands(shell, "ui_language").map((c) => c.args)), [{ language: "de" }]);
  assert.equal(w.document.getElementById("quelt-desktop-update").textContent, "Quelt 0.2.0 ist verfügbar.HerunterladenSpäter");

  w.__queltDesktopUpdateReady("<b>1.3</b>");
  const prompt = w.document.getElementById("quelt-desktop-update");
  assert.equal(prompt.querySelector("b"), null, "the version is shown as text");
  prompt.querySelectorAll("button")[0].click();
  assert.equal(w.document.getElementById("quelt-desktop-update"), null);
  await settle();
  assert.equal(commands(shell, "relaunch_web").length, 1);
});

test("page reports: boot complete once, console errors forwarded, boot check stored", { skip }, async () => {
  const { w, shell } = mainPage();
  w.dispatchEvent(new w.Event("wextaldb-quelt:boot-complete"));
  w.dispatchEvent(new w.Event("wextaldb-quelt:boot-complete"));
  w.console.error("failed:", new w.Error("bad"), { n: 1 });
  await until(() => commands(shell, "report_boot_check").length > 0);
  await settle();
  assert.equal(commands(shell, "report_boot_complete").length, 1);
  const log = commands(shell, "shell_log").at(-1).args;
  assert.equal(log.level, "error");
  assert.match(log.message, /^failed: Error: bad\n.*Error: bad[\s\S]* \{"n":1\}$/);
  const check = commands(shell, "report_boot_check");
  assert.equal(check.length, 1);
  assert.deepEqual(Object.keys(check[0].args.result), ["userAgent", "origin", "secureContext", "ed25519", "indexedDB", "serviceWorker"]);
  assert.equal(w.__queltDesktopBootCheck.origin, "http://quelt.localhost");
});

test("hosted serving: the web application's answer goes back as a hosted_respond frame", { skip }, async () => {
  const { w, shell } = mainPage();
  w.__queltNativeHostedServe = async (url) => ({ status: 201, headers: { "content-type": "text/plain" }, body: Buffer.from(`served ${url}`).toString("base64") });
  w.__queltDesktopServeHosted(7, "http://app-a.queltapp.localhost/x");
  await new Promise((resolve) => setTimeout(resolve, 20));
  const frame = decodeFrame(commands(shell, "hosted_respond")[0].args);
  assert.deepEqual(frame.head, { id: 7, status: 201, headers: { "content-type": "text/plain" } });
  assert.equal(Buffer.from(frame.payload).toString(), "served http://app-a.queltapp.localhost/x");

  w.__queltNativeHostedServe = async () => {
    throw new Error("no such app");
  };
  w.__queltDesktopServeHosted(8, "http://app-b.queltapp.localhost/");
  await new Promise((resolve) => setTimeout(resolve, 20));
  const failed = decodeFrame(commands(shell, "hosted_respond")[1].args);
  assert.deepEqual(failed.head, { id: 8, status: 500, headers: { "content-type": "text/plain; charset=utf-8" } });
  assert.equal(Buffer.from(failed.payload).toString(), "Error: no such app");
});

test("frame helper: requests on the message channel are answered", { skip }, async () => {
  const { w } = mainPage();
  const answers = [];
  w.addEventListener("message", (event) => {
    if (event.data && event.data.dir === "ext->quelt" && "id" in event.data) answers.push(event.data);
  });
  const ask = (id, type, payload) =>
    w.dispatchEvent(new w.MessageEvent("message", { data: { channel: "quelt-frame-helper", dir: "quelt->ext", id, type, payload }, source: w }));
  ask(1, "ping");
  ask(2, "allow-frames", { urls: ["https://a.example/x", "https://a.example/y", "ftp://b.example/", "not a url", "http://c.example:8080/"] });
  ask(3, "frame-nav", { tileId: "", action: "back" });
  ask(4, "frame-nav", { tileId: "t1", action: "back" });
  ask(5, "launch");
  await settle();
  const byId = Object.fromEntries(answers.map((a) => [a.id, a]));
  assert.deepEqual(plain(byId[1].result), { version: "desktop", capabilities: ["frame", "navigate"] });
  assert.deepEqual(plain(byId[2].result), { approved: ["https://a.example", "http://c.example:8080"], pending: [] });
  assert.deepEqual([byId[3].ok, byId[3].error], [false, "Invalid frame navigation request."]);
  assert.deepEqual([byId[4].ok, byId[4].error], [false, "Tile frame not found."]);
  assert.deepEqual([byId[5].ok, byId[5].error], [false, "Unknown request launch."]);
  assert.equal(w.document.documentElement.getAttribute("data-quelt-frame-helper"), "desktop");
});

test("frame helper: tile reports become frame-state messages; other windows are ignored", { skip }, async () => {
  const { w } = mainPage();
  const tile = w.document.createElement("iframe");
  tile.name = "quelt-tile-t1";
  tile.setAttribute("src", "about:blank");
  w.document.body.appendChild(tile);
  const states = [];
  w.addEventListener("message", (event) => {
    if (event.data && event.data.type === "frame-state") states.push(event.data.state);
  });
  const reportFrom = (source, kind, extra = {}) =>
    w.dispatchEvent(new w.MessageEvent("message", { data: { __queltTileFrame: { tileId: "t1", kind, url: "https://x.example/a", canGoBack: false, canGoForward: false, ...extra } }, source }));
  reportFrom(tile.contentWindow, "load");
  reportFrom(w, "load"); // not the tile's window
  reportFrom(tile.contentWindow, "load", { url: "y".repeat(5000) });
  await settle();
  assert.equal(states.length, 2);
  assert.deepEqual(plain(states[0]), { tileId: "t1", url: "https://x.example/a", canGoBack: false, canGoForward: false });
  assert.equal(states[1].canGoBack, true, "a second load means there is history");
  assert.equal(states[1].url.length, 4096);
});

test("agent banner: shown for connected clients, expanded by a new one, removed when none", { skip }, async () => {
  const { w, shell } = mainPage({ prelude: 'window.__queltDesktopLanguage = "en";\n' });
  assert.equal(w.document.getElementById("quelt-desktop-agents"), null);
  w.__queltDesktopAgentClients([{ id: "a", name: "Claude" }]);
  const bar = w.document.getElementById("quelt-desktop-agents");
  assert.ok(bar);
  assert.equal(bar.querySelector(".label").textContent, "Claude is connected to Quelt");
  assert.ok(w.document.getElementById("quelt-desktop-agents-style"));
  const toggle = bar.querySelector("button.toggle");
  toggle.click();
  assert.ok(bar.classList.contains("collapsed"));
  assert.equal(toggle.getAttribute("aria-expanded"), "false");
  assert.equal(toggle.getAttribute("aria-label"), "Expand bar: Claude is connected to Quelt");
  assert.deepEqual(JSON.parse(w.localStorage.getItem("quelt-desktop-agent-banner")).collapsed, true);
  w.__queltDesktopAgentClients([{ id: "a", name: "Claude" }]);
  assert.ok(bar.classList.contains("collapsed"), "the same clients leave it collapsed");
  w.__queltDesktopAgentClients([{ id: "a", name: "Claude" }, { id: "b", name: "Cursor" }]);
  assert.ok(!bar.classList.contains("collapsed"), "a new client expands it");
  assert.equal(bar.querySelector(".label").textContent, "2 agents are connected to Quelt");
  assert.equal(bar.querySelector(".label").title, "Connected: Claude, Cursor");
  bar.querySelector("button.primary").click();
  await settle();
  assert.ok(shell.calls.some((c) => c.command === "agent_disconnect_all"));
  w.__queltDesktopAgentClients("nonsense");
  assert.equal(w.document.getElementById("quelt-desktop-agents"), null);
});

test("update prompts: a hook called before the document has a body throws and shows nothing", { skip }, () => {
  const { w } = mainPage();
  w.document.body.remove();
  assert.throws(() => w.__queltDesktopShellUpdateReady("2.0"));
  assert.equal(w.document.getElementById("quelt-desktop-update"), null);
});

test("agent hooks: a registered tool is reported, called through the hook and answered", { skip }, async () => {
  const { w, shell } = mainPage();
  shell.handlers.set("agent_tool_result", () => null);
  w.navigator.modelContext.registerTool({ name: "sum", description: "Adds", inputSchema: { type: "object" }, execute: ({ a, b }) => ({ total: a + b }) });
  await until(() => commands(shell, "agent_tools_changed").some((c) => c.args.tools.length === 1));
  const report = plain(commands(shell, "agent_tools_changed").at(-1).args);
  assert.equal(report.native, false);
  assert.deepEqual(report.tools.map((t) => t.name), ["sum"]);
  w.__queltDesktopAgent.call({ callId: "c1", pageId: report.pageId, name: "sum", hash: report.tools[0].hash, args: { a: 2, b: 3 } });
  await until(() => commands(shell, "agent_tool_result").length === 1);
  assert.deepEqual(plain(commands(shell, "agent_tool_result")[0].args), { callId: "c1", pageId: report.pageId, ok: true, result: { total: 5 } });
});

test("agent page state: polled every second, sent only when it changes", { skip }, async () => {
  const { w, shell } = mainPage();
  await settle();
  assert.deepEqual(plain(commands(shell, "agent_page_state").map((c) => c.args.queltReady)), [false]);
  w.__queltAgentTools = () => ({ switchedOn: true, locked: false });
  await until(() => commands(shell, "agent_page_state").length === 2, 3000);
  await new Promise((resolve) => setTimeout(resolve, 1200));
  const states = plain(commands(shell, "agent_page_state").map((c) => c.args));
  assert.equal(states.length, 2, "an unchanged state is sent once");
  assert.deepEqual([states[1].queltReady, states[1].switchedOn, states[1].locked], [true, true, false]);
});
