"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadScript } = require("./load.js");
const { FakeShell, decodeFrame, encodeFrame, settle } = require("./fake_shell.js");

test("UI language tags are normalised to the eight languages", () => {
  const s = loadScript("native_shell");
  const rows = [
    ["de-CH", "de"], ["PL", "pl"], ["nb_NO", "nb"], ["no", "nb"], ["nn-NO", "nb"],
    ["pt-BR", "en"], ["", "en"], [undefined, "en"], [null, "en"], ["fr-CA", "fr"], ["zz", "en"],
  ];
  for (const [tag, code] of rows) assert.equal(s.normaliseLanguage(tag), code, String(tag));
});

test("UI language: only changes of the code are reported; relabel runs when the current one changes", () => {
  const window = { __queltDesktopLanguage: "de" };
  const s = loadScript("native_shell", { window, navigator: { language: "fr-FR" } });
  s.initUiLanguage();
  const relabels = [];
  s.onRelabel((code) => relabels.push(code));
  assert.equal(s.takePageLanguage("de-CH"), "de"); // first report; current stays de
  assert.equal(s.takePageLanguage("de"), null);
  assert.equal(s.takePageLanguage("nl"), "nl");
  assert.deepEqual(relabels, ["nl"]);
  assert.equal(s.uiText(s.UPDATE_PROMPT_TEXTS, "ready", { v: "1.0" }), "Er is een nieuwe versie van Quelt klaar (1.0).");
  const plain = loadScript("native_shell", { window: {}, navigator: { language: "it-IT" } });
  plain.initUiLanguage();
  assert.equal(plain.currentUiLanguage(), "it");
});

test("console messages: errors with stacks, texts, JSON and values without a JSON form", () => {
  const s = loadScript("native_shell");
  const err = new TypeError("bad");
  err.stack = "TypeError: bad\n    at x";
  const circular = {};
  circular.self = circular;
  assert.equal(s.logMessage(["a", err]), "a TypeError: bad\nTypeError: bad\n    at x");
  assert.equal(s.logMessage([{ e: err, n: 1 }]), '{"e":{"name":"TypeError","message":"bad","stack":"TypeError: bad\\n    at x"},"n":1}');
  assert.equal(s.logMessage([undefined, circular, 2n, Symbol("s")]), "undefined [object Object] 2 Symbol(s)");
});

test("requests that may go through the shell", () => {
  const s = loadScript("native_shell");
  const rows = [
    ["GET", [], true, true],
    ["POST", [["content-type", "text/plain;charset=UTF-8"]], true, false],
    ["POST", [["Content-Type", " Multipart/Form-Data; boundary=x"]], true, false],
    ["POST", [["content-type", "application/json"]], false, true],
    ["POST", [["x-token", "1"]], false, true],
    ["PUT", [], false, true],
    ["HEAD", [["range", "bytes=0-1"]], true, true],
  ];
  for (const [method, headers, simple, retry] of rows) {
    assert.equal(s.isSimpleRequest(method, headers), simple, `${method} ${JSON.stringify(headers)}`);
    assert.equal(s.mayRetryThroughShell(method, headers), retry, `${method} ${JSON.stringify(headers)}`);
  }
  const routed = new Set(["https://api.example"]);
  const page = "http://quelt.localhost";
  const routes = [
    ["http://quelt.localhost/x", "cors", "page"],
    ["data:text/plain,x", "cors", "page"],
    ["blob:http://quelt.localhost/1", "cors", "page"],
    ["https://other.example/", "no-cors", "page"],
    ["https://other.example/", "same-origin", "page"],
    ["https://other.example/", "cors", "try"],
    ["https://api.example/v1", "cors", "shell"],
  ];
  for (const [url, mode, route] of routes) assert.equal(s.fetchRoute(new URL(url), page, mode, routed), route, `${url} ${mode}`);
});

// A page whose own fetch fails like a CORS refusal for every cross-origin URL.
function corsPage() {
  const shell = new FakeShell();
  const pageFetches = [];
  const window = {
    __queltIpc: shell.ipc(),
    fetch: async (input, init) => {
      const url = String(input instanceof Request ? input.url : input);
      pageFetches.push(url);
      if (url.includes("ok.example")) return new Response("direct");
      if (url.includes("weird.example")) throw new RangeError("not a network failure");
      throw new TypeError("Failed to fetch");
    },
  };
  const location = { origin: "http://quelt.localhost", href: "http://quelt.localhost/index.html", hostname: "quelt.localhost" };
  const s = loadScript("native_shell", { window, location });
  s.setFrameForm("quelt.localhost");
  s.installCorsFallback();
  let chunks = [];
  shell.handlers.set("net_fetch", (body) => {
    const { head, payload } = decodeFrame(body);
    const streaming = head.url.includes("stream");
    const status = head.url.includes("nocontent") ? 204 : 200;
    return encodeFrame({ status, statusText: "OK", headers: [["x-via", "shell"]], streaming }, streaming ? new Uint8Array(0) : Buffer.from(`shell:${head.method}:${Buffer.from(payload).toString()}`));
  });
  shell.handlers.set("net_read", () => (chunks.length ? Buffer.from(chunks.shift()).toString("base64") : ""));
  shell.handlers.set("net_cancel", () => null);
  shell.handlers.set("shell_log", () => null);
  return { s, shell, window, pageFetches, setChunks: (c) => (chunks = c) };
}

test("CORS fallback: what goes through the shell, and what never does", async () => {
  const { shell, window, pageFetches } = corsPage();
  assert.equal(await (await window.fetch("https://ok.example/")).text(), "direct");
  await assert.rejects(window.fetch("https://weird.example/"), RangeError);
  // A simple POST that failed may have reached the server: not sent again.
  await assert.rejects(window.fetch("https://api.example/form", { method: "POST", body: "a=1", headers: { "content-type": "text/plain" } }), /Failed to fetch/);
  await assert.rejects(window.fetch("https://api.example/x", { mode: "no-cors" }), /Failed to fetch/);
  assert.equal(shell.calls.filter((c) => c.command === "net_fetch").length, 0);

  const put = await window.fetch("https://api.example/item", { method: "PUT", body: "data", headers: { "x-token": "t" } });
  assert.equal(await put.text(), "shell:PUT:data");
  assert.equal(put.headers.get("x-via"), "shell");
  const sent = decodeFrame(shell.calls.find((c) => c.command === "net_fetch").args).head;
  assert.deepEqual(Object.keys(sent), ["id", "url", "method", "headers", "redirect"]);
  assert.match(sent.id, /^[0-9a-z]+-0$/);
  assert.deepEqual(sent.headers, [["content-type", "text/plain;charset=UTF-8"], ["x-token", "t"]]);

  // The origin is now known: the page's own fetch is skipped, and the info line came once.
  const before = pageFetches.length;
  assert.equal(await (await window.fetch("https://api.example/other")).text(), "shell:GET:");
  await window.fetch("https://api.example/third");
  assert.equal(pageFetches.length, before);
  await settle();
  const infos = shell.calls.filter((c) => c.command === "shell_log" && c.args.level === "info");
  assert.deepEqual(infos.map((c) => c.args.message), ["requests to https://api.example go through the shell (no CORS for http://quelt.localhost)"]);
});

test("CORS fallback: bodies of HEAD, 204 and streamed responses; aborts", async () => {
  const { shell, window, setChunks } = corsPage();
  const head = await window.fetch("https://api.example/x", { method: "HEAD" });
  assert.equal(head.body, null);
  const empty = await window.fetch("https://api.example/nocontent");
  assert.equal(empty.status, 204);
  assert.equal(empty.body, null);
  setChunks(["ab", "cd"]);
  const streamed = await window.fetch("https://api.example/stream");
  assert.equal(await streamed.text(), "abcd");
  assert.equal(shell.calls.filter((c) => c.command === "net_read").length, 3);

  const controller = new AbortController();
  controller.abort();
  await assert.rejects(window.fetch("https://api.example/y", { signal: controller.signal }), { name: "AbortError" });

  const later = new AbortController();
  setChunks(["x"]);
  const response = await window.fetch("https://api.example/stream2", { signal: later.signal });
  later.abort();
  await response.body.cancel();
  await settle();
  const cancels = shell.calls.filter((c) => c.command === "net_cancel");
  assert.ok(cancels.length >= 1);
  assert.ok(cancels.every((c) => c.args.id === cancels[0].args.id));
});
