"use strict";
// The agent pages' own logic in jsdom: language choice and text tables, element building,
// the approval page's buttons and pause, the connection section's choice and the traffic
// view's formats and filters. The page files are read from agent/pages, as the program embeds
// them.
const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");

const { makePage, closePages, skip } = require("../../app/page_scripts/dom.js");
const PAGES = process.env.QUELT_AGENT_PAGES_DIR || path.join(__dirname, "../../../agent/pages");
const LANGS = ["en", "de", "es", "fr", "it", "nb", "nl", "pl"];
const TEXT_TABLES = fs.readdirSync(path.join(PAGES, "texts")).filter((f) => f.endsWith(".json")).map((f) => f.slice(0, -5)).sort();

// A page of the agent origin; `calls` records the commands, `answer(command, args)` answers them.
function page(file, query, answer, navigatorLanguage = "en-US") {
  const html = fs.readFileSync(path.join(PAGES, file), "utf8").replace(/<script[^>]*><\/script>/g, "");
  const calls = [];
  const { w } = makePage("http://queltagent.localhost/" + file + query, html, (w) => {
    Object.defineProperty(w.navigator, "language", { value: navigatorLanguage, configurable: true });
    w.__queltIpc = {
      invoke: (command, args) => {
        calls.push({ command, args: JSON.parse(JSON.stringify(args === undefined ? null : args)) });
        return answer ? answer(command, args) : Promise.resolve(null);
      }
    };
  });
  // The text tables as texts.js brings them: AgentTexts.<name> is texts/<name>.json.
  w.AgentTexts = {};
  for (const name of TEXT_TABLES) w.AgentTexts[name] = JSON.parse(fs.readFileSync(path.join(PAGES, "texts", name + ".json"), "utf8"));
  const run = (name) => w.eval(fs.readFileSync(path.join(PAGES, name), "utf8") + "\n//# sourceURL=" + name);
  run("common.js");
  return { w, calls, run };
}

const tick = (ms = 0) => new Promise((resolve) => setTimeout(resolve, ms));

// A clock the test moves for a page's timers: a timer runs only when advance() passes its time,
// so that a page's pause ends when the test says, however busy the machine is.
function testClock(w) {
  let now = 0;
  let next = 1;
  const timers = new Map();
  w.setTimeout = (fn, ms = 0) => {
    timers.set(next, { at: now + Math.max(0, Number(ms) || 0), fn });
    return next++;
  };
  w.clearTimeout = (id) => timers.delete(id);
  return {
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at || a[0] - b[0])[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = end;
    }
  };
}

test.after(closePages);

test("language choice, locale and listeners", { skip }, () => {
  const { w } = page("pairing.html", "?id=1", null, "de-AT");
  const ui = w.AgentUi;
  const cases = [["de-AT", "de"], ["no", "nb"], ["nn", "nb"], ["nb-NO", "nb"], ["EN_us", "en"], ["sv", "en"], ["pt-BR", "en"], ["", "en"], [undefined, "en"], ["NN-NO", "nb"]];
  for (const [tag, code] of cases) assert.strictEqual(ui.languageFor(tag), code, String(tag));
  assert.strictEqual(ui.localeFor("de", "de-AT"), "de-AT");
  assert.strictEqual(ui.localeFor("de", "en-US"), "de");
  assert.strictEqual(ui.localeFor("nb", "nn-NO"), "nb");
  // No lang parameter: the web view's language decides, and keeps its region for formats.
  assert.strictEqual(ui.language, "de");
  assert.strictEqual(ui.locale, "de-AT");
  assert.strictEqual(w.document.documentElement.getAttribute("lang"), "de");

  const heard = [];
  ui.onLanguage((code) => heard.push("a" + code));
  ui.onLanguage((code) => heard.push("b" + code));
  const view = ui.pick({ en: { hi: "Hello" }, de: { hi: "Hallo" }, fr: { hi: "Bonjour" } });
  ui.setLanguage("de-CH");
  assert.deepStrictEqual(heard, []);
  assert.strictEqual(view.hi, "Hallo");
  ui.setLanguage("fr");
  assert.deepStrictEqual(heard, ["afr", "bfr"]);
  assert.strictEqual(view.hi, "Bonjour");
  assert.strictEqual(ui.locale, "fr");
  ui.setLanguage("pl"); // a table without the language reads English
  assert.strictEqual(view.hi, "Hello");
  assert.ok("hi" in view);
});

test("el builds elements without parsing markup; invoke without IPC rejects", { skip }, async () => {
  const { w } = page("settings.html", "?lang=en");
  const ui = w.AgentUi;
  let clicked = 0;
  const node = ui.el("button", { "data-n": 0, hidden: false, title: null, disabled: true, onclick: () => clicked++ },
    "<b>Goose</b>", ["a", ["nested"], null], false, ui.el("i", {}, "x"));
  assert.strictEqual(node.getAttribute("data-n"), "0");
  assert.strictEqual(node.hasAttribute("hidden"), false);
  assert.strictEqual(node.hasAttribute("title"), false);
  assert.strictEqual(node.getAttribute("disabled"), "");
  assert.strictEqual(node.querySelector("b"), null);
  assert.strictEqual(node.textContent, "<b>Goose</b>anested" + "x");
  assert.strictEqual(node.childNodes.length, 4); // one level flattened: ["nested"] is a text
  node.dispatchEvent(new w.Event("click"));
  assert.strictEqual(clicked, 1);
  delete w.__queltIpc;
  await assert.rejects(ui.invoke("agent_ui_state"), (e) => String(e) === "Error: IPC not available");
});

test("copyFrom confirms for 1500 ms after the last copy and ends on the own label", { skip }, () => {
  const { w } = page("settings.html", "?lang=en");
  const clock = testClock(w);
  w.document.execCommand = () => true;
  const input = w.document.createElement("input");
  const button = w.document.createElement("button");
  button.textContent = "Copy";
  w.AgentUi.copyFrom(input, button, "Copied");
  assert.strictEqual(button.textContent, "Copied");
  clock.advance(500);
  w.AgentUi.copyFrom(input, button, "Copied");
  clock.advance(1499);
  assert.strictEqual(button.textContent, "Copied");
  clock.advance(1);
  assert.strictEqual(button.textContent, "Copy");
  w.document.execCommand = () => false;
  w.AgentUi.copyFrom(input, button, "Copied");
  assert.strictEqual(button.textContent, "Copy");
});

// Every table: eight languages, the same keys (nested maps and lists alike), functions where
// English has one; French puts U+00A0 before ':' and ';' and inside « »; no other language has
// U+00A0.
function checkTable(table, where) {
  assert.deepStrictEqual(Object.keys(table), LANGS, where);
  const shape = (value) => {
    if (typeof value === "function") return "function/" + value.length;
    if (Array.isArray(value)) return "list/" + value.length;
    if (value && typeof value === "object") {
      const out = {};
      for (const key of Object.keys(value).sort()) out[key] = shape(value[key]);
      return out;
    }
    return typeof value;
  };
  const texts = (value, args) => {
    if (typeof value === "function") return [String(value(...args))];
    if (Array.isArray(value)) return value.slice();
    if (value && typeof value === "object") return Object.values(value).flatMap((v) => texts(v, args));
    return [value];
  };
  const args = ["X", "Y"];
  for (const lang of LANGS) {
    assert.deepStrictEqual(shape(table[lang]), shape(table.en), where + " " + lang);
    for (const text of texts(table[lang], [{ calls: 1, errors: 2, toolsLists: 3, listChanged: 4 }, "Y"]).concat(texts(table[lang], args))) {
      assert.ok(typeof text === "string" && text.length > 0, where + " " + lang + " empty text");
      if (lang === "fr") {
        assert.ok(!/[^\u00a0][:;]/.test(text.replace(/list_changed/g, "")) || /https?:/.test(text), where + " fr: " + text);
        assert.ok(!/«[^\u00a0]|[^\u00a0]»/.test(text), where + " fr guillemets: " + text);
      } else {
        assert.ok(!text.includes("\u00a0"), where + " " + lang + " no-break space: " + text);
      }
    }
  }
}

test("every text table has the eight languages, the same keys and the typography", { skip }, () => {
  const { w } = page("settings.html", "?lang=en");
  assert.deepStrictEqual(TEXT_TABLES, ["connect", "pairing", "settings", "traffic"]);
  const tables = TEXT_TABLES.map((name) => w.AgentUi.texts(name));
  tables.forEach((table, i) => checkTable(table, TEXT_TABLES[i]));
  assert.throws(() => w.AgentUi.texts("missing"), /no texts for missing/);
  const [connect, pairing, settingsTable, traffic] = tables;
  // The counted forms and the texts the eight languages must carry exactly.
  const forms = (lang, key, n) => settingsTable[lang][key](n);
  assert.deepStrictEqual(LANGS.map((l) => forms(l, "calls", 1)), ["1 call", "1 Aufruf", "1 llamada", "1 appel", "1 chiamata", "1 kall", "1 aanroep", "Wywołania: 1"]);
  assert.deepStrictEqual(LANGS.map((l) => forms(l, "calls", 0)), ["0 calls", "0 Aufrufe", "0 llamadas", "0 appel", "0 chiamate", "0 kall", "0 aanroepen", "Wywołania: 0"]);
  // A plural category the table has no form for (Spanish "many") reads the "other" form.
  assert.deepStrictEqual(["es", "fr", "it"].map((l) => forms(l, "calls", 1000000)), ["1000000 llamadas", "1000000 appels", "1000000 chiamate"]);
  assert.deepStrictEqual(LANGS.map((l) => forms(l, "toolsOn", 1)), ["1 tools offered", "1 Tools angeboten", "1 herramienta ofrecida", "1 outil proposé", "1 strumento offerto", "1 verktøy tilbys", "1 tool aangeboden", "Udostępnione narzędzia: 1"]);
  assert.deepStrictEqual(LANGS.map((l) => forms(l, "toolsOn", 2)), ["2 tools offered", "2 Tools angeboten", "2 herramientas ofrecidas", "2 outils proposés", "2 strumenti offerti", "2 verktøy tilbys", "2 tools aangeboden", "Udostępnione narzędzia: 2"]);
  assert.strictEqual(traffic.fr.totals({ calls: 1, errors: 2, toolsLists: 3, listChanged: 4 }), "Appels\u00a0: 1 · Erreurs\u00a0: 2 · Listes d'outils\u00a0: 3 · list_changed\u00a0: 4");
  assert.strictEqual(connect.de.other("x"), "Unter „quelt-desktop“ steht ein anderer Befehl: x");
  assert.deepStrictEqual(LANGS.map((l) => pairing[l].quoted("a")), ["\"a\"", "„a“", "«a»", "«\u00a0a\u00a0»", "«a»", "«a»", "“a”", "„a”"]);
  for (const lang of LANGS) assert.strictEqual(traffic[lang].kinds.list_changed, "list_changed");
});

// ---- the approval page ----------------------------------------------------------------------

const CLIENT = { pid: 1, path: "/usr/bin/goose", name: "Goose <b>", signer: { name: "goose", id: "sha256:x" }, interpreter: false, launchedBy: null };

const PAUSE_MS = 1200; // the approval buttons' pause (ARM_DELAY_MS in pairing.js)

function pairingPage(info, decide = () => Promise.resolve(null)) {
  const p = page("pairing.html", "?id=7&lang=en", (command, args) => {
    if (command === "agent_ui_pairing_info") return typeof info === "function" ? info() : Promise.resolve(info);
    return decide(args);
  });
  p.clock = testClock(p.w);
  p.run("pairing.js");
  return p;
}
const buttons = (w) => Array.from(w.document.querySelectorAll("button"));

test("approval page: three or two buttons, paused, decisions, Escape", { skip }, async () => {
  const { w, calls, clock } = pairingPage({ id: 7, client: CLIENT, clientInfo: "e2e", listable: true, pending: true });
  await tick();
  assert.deepStrictEqual(buttons(w).map((b) => b.textContent), ["Deny", "This connection only", "Always allow"]);
  assert.deepStrictEqual(buttons(w).map((b) => b.className), ["danger", "", "primary"]);
  assert.ok(buttons(w).every((b) => b.disabled));
  assert.strictEqual(w.document.activeElement.tagName, "H1");
  assert.strictEqual(w.document.title, "Goose <b> wants to access Quelt");
  assert.ok(w.document.body.textContent.includes("\"e2e\""));
  assert.strictEqual(w.document.querySelector("b"), null);
  buttons(w)[2].click(); // during the pause: nothing
  assert.strictEqual(calls.filter((c) => c.command === "agent_ui_pairing_decide").length, 0);
  w.dispatchEvent(new w.KeyboardEvent("keydown", { key: "Escape" }));
  assert.deepStrictEqual(calls.at(-1), { command: "agent_ui_pairing_decide", args: { id: 7, decision: "deny" } });
  clock.advance(PAUSE_MS - 1);
  assert.ok(buttons(w).every((b) => b.disabled));
  clock.advance(1);
  assert.ok(buttons(w).every((b) => !b.disabled));
  w.dispatchEvent(new w.Event("focus")); // the window comes back: paused again, for the whole pause
  assert.ok(buttons(w).every((b) => b.disabled));
  clock.advance(PAUSE_MS - 1);
  assert.ok(buttons(w).every((b) => b.disabled));
  clock.advance(1);
  buttons(w)[2].click();
  assert.deepStrictEqual(calls.at(-1).args, { id: 7, decision: "always" });
  assert.ok(buttons(w).every((b) => b.disabled));

  const two = pairingPage({ id: 7, client: { ...CLIENT, signer: null, interpreter: true, launchedBy: "bash (/bin/bash)" }, clientInfo: null, listable: false, pending: true });
  await tick();
  two.clock.advance(PAUSE_MS);
  assert.deepStrictEqual(buttons(two.w).map((b) => b.textContent), ["Deny", "Allow"]);
  const text = two.w.document.body.textContent;
  assert.ok(text.includes("This is an interpreter"));
  assert.ok(!text.includes("could not be checked"));
  assert.ok(text.includes("Started by") && !text.includes("Calls itself"));
  buttons(two.w)[1].click();
  assert.deepStrictEqual(two.calls.at(-1).args, { id: 7, decision: "connection" });
});

test("approval page: answered, gone, and a language change re-reads", { skip }, async () => {
  const decided = pairingPage({ id: 7, client: CLIENT, clientInfo: null, listable: true, pending: false });
  await tick();
  assert.strictEqual(decided.w.document.body.textContent.trim(), "This request has already been answered.");
  const gone = pairingPage(() => Promise.reject("the client is gone"));
  await tick();
  assert.strictEqual(gone.w.document.body.textContent.trim(), "The program has already disconnected.");
  const failing = pairingPage({ id: 7, client: CLIENT, clientInfo: null, listable: true, pending: true }, () => Promise.reject("not this window's request"));
  await tick();
  failing.clock.advance(PAUSE_MS);
  buttons(failing.w)[0].click();
  await tick();
  assert.strictEqual(failing.w.document.body.textContent.trim(), "The program has already disconnected.");

  const p = pairingPage({ id: 7, client: CLIENT, clientInfo: null, listable: true, pending: true });
  await tick();
  p.clock.advance(PAUSE_MS);
  assert.ok(buttons(p.w).every((b) => !b.disabled));
  p.w.AgentUi.setLanguage("de");
  await tick();
  assert.strictEqual(p.calls.filter((c) => c.command === "agent_ui_pairing_info").length, 2);
  assert.deepStrictEqual(buttons(p.w).map((b) => b.textContent), ["Ablehnen", "Nur diese Verbindung", "Immer erlauben"]);
  assert.ok(buttons(p.w).every((b) => b.disabled));
});

// ---- connection section and traffic view ----------------------------------------------------

test("connection section: the chosen entry, the snippet, the rows", { skip }, () => {
  const p = page("settings.html", "?lang=en");
  p.run("connect.js");
  const c = p.w.AgentConnect;
  const rows = [{ id: "goose", configured: false }, { id: "codex", configured: true }];
  assert.strictEqual(c.effectiveChoice("", rows), "codex");
  assert.strictEqual(c.effectiveChoice("gone", [{ id: "goose", configured: null }]), "goose");
  assert.strictEqual(c.effectiveChoice("", []), "manual");
  assert.strictEqual(c.effectiveChoice("manual", rows), "manual");
  assert.strictEqual(c.effectiveChoice("goose", rows), "goose");
  assert.strictEqual(c.snippet("C:\\a b\\quelt-mcp"), '{\n  "mcpServers": {\n    "quelt-desktop": {\n      "command": "C:\\\\a b\\\\quelt-mcp",\n      "args": []\n    }\n  }\n}');
  const state = { shim: { path: "/opt/quelt/quelt-mcp", exists: true }, clients: [
    { id: "claude-code", name: "Claude Code", action: "command", command: "claude mcp add quelt-desktop /opt/quelt/quelt-mcp" },
    { id: "codex", name: "Codex", action: "config", configured: true, otherCommand: "/old/quelt-mcp" }
  ] };
  const again = page("settings.html", "?lang=en");
  again.w.localStorage.setItem("quelt-agent-connect-client", "claude-code");
  again.run("connect.js");
  const box = again.w.AgentConnect.section(state, () => {}).querySelector(".client-box");
  assert.strictEqual(box.getAttribute("data-client"), "claude-code");
  assert.strictEqual(box.querySelector(".badge"), null);
  assert.strictEqual(box.querySelector("button.primary"), null);
  assert.strictEqual(box.querySelector("input").value, state.clients[0].command);
  const missing = c.section({ shim: { path: "/x", exists: false }, clients: state.clients }, () => {});
  assert.strictEqual(missing.querySelector("select"), null);
  assert.ok(missing.textContent.includes("quelt-mcp is missing next to the app."));
});

test("traffic view: sizes, filters, JSON colouring", { skip }, () => {
  const p = page("settings.html", "?lang=en");
  p.run("traffic.js");
  const v = p.w.AgentTraffic;
  const sizes = [[0, "0 B"], [1023, "1023 B"], [1024, "1.0 KB"], [1536, "1.5 KB"], [10239, "10.0 KB"], [10240, "10 KB"], [5000000, "4883 KB"], [undefined, ""]];
  for (const [n, text] of sizes) assert.strictEqual(v.formatSize(n), text, String(n));
  const log = [
    { id: 4, kind: "call", status: "error", client: "a" },
    { id: 3, kind: "call", status: "ok", client: "b" },
    { id: 2, kind: "session", status: "info", client: "a" },
    { id: 1, kind: "call", status: "error", client: "b" }
  ];
  const ids = (view) => Array.from(v.visibleEntries(log, { client: "", onlyErrors: false, events: true, ...view })).map((e) => e.id);
  assert.deepStrictEqual(ids({}), [4, 3, 2, 1]);
  assert.deepStrictEqual(ids({ events: false }), [4, 3, 1]);
  assert.deepStrictEqual(ids({ onlyErrors: true, client: "b" }), [1]);
  assert.deepStrictEqual(ids({ client: "c" }), []);
  const pieces = v.jsonPieces('{"k": "v", "n": -1.5e3, "t": true, "s": "a\\"b"}');
  const by = (cls) => Array.from(pieces).filter((x) => x.cls === cls).map((x) => x.text);
  assert.deepStrictEqual(by("k"), ['"k"', '"n"', '"t"', '"s"']);
  assert.deepStrictEqual(by("s"), ['"v"', '"a\\"b"']);
  assert.deepStrictEqual(by("n"), ["-1.5e3"]);
  assert.deepStrictEqual(by("w"), ["true"]);
  assert.strictEqual(pieces.map((x) => x.text).join(""), '{"k": "v", "n": -1.5e3, "t": true, "s": "a\\"b"}');
});
