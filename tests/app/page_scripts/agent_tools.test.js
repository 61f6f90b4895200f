"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadScript } = require("./load.js");

const s = loadScript("native_shell");

function table(pageId = "page-1") {
  const sent = [];
  const t = s.createToolTable(pageId, false, (command, args) => sent.push({ command, args }));
  return { t, sent };
}

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test("tool hash: canonical JSON of name, description, schema and annotations", () => {
  assert.equal(s.canonicalJson({ b: [1, { d: undefined, c: "x" }], a: null, "\u00e9": 1, Z: true }), '{"Z":true,"a":null,"b":[1,{"c":"x","d":null}],"é":1}');
  const tool = s.normaliseTool({ name: "find", description: "Finds", inputSchema: { type: "object", properties: { q: { type: "string" } } } });
  assert.equal(s.toolHash(tool), '["find","Finds",{"properties":{"q":{"type":"string"}},"type":"object"},null]');
  const withAnnotations = s.normaliseTool({ name: "find", description: "Finds", inputSchema: tool.inputSchema, annotations: { readOnlyHint: true } });
  assert.notEqual(s.toolHash(withAnnotations), s.toolHash(tool));
});

test("tool normalisation: schemas and annotations that cannot be reported", () => {
  const circular = { type: "object" };
  circular.self = circular;
  const rows = [
    [{ name: "a", inputSchema: [1, 2] }, { name: "a", description: "", inputSchema: { type: "object", properties: {} } }],
    [{ name: "a", description: 5, inputSchema: circular }, { name: "a", description: "", inputSchema: { type: "object", properties: {} } }],
    [{ name: "a", annotations: ["x"] }, { name: "a", description: "", inputSchema: { type: "object", properties: {} } }],
    [{ name: "a", annotations: { t: () => 1, k: 1 } }, { name: "a", description: "", inputSchema: { type: "object", properties: {} }, annotations: { k: 1 } }],
  ];
  for (const [input, expected] of rows) assert.deepEqual(s.normaliseTool(input), expected);
  // An array schema hashes like the empty object schema; the description still counts.
  const a = s.toolHash(s.normaliseTool({ name: "a", description: "one", inputSchema: [] }));
  const b = s.toolHash(s.normaliseTool({ name: "a", description: "two", inputSchema: [] }));
  assert.notEqual(a, b);
});

test("tool table: registrations within 30 ms make one report; aborts and replacements", async () => {
  const { t, sent } = table();
  const controller = new AbortController();
  t.add({ name: "one", execute() {} }, controller.signal);
  t.add({ name: "two", description: "first", execute() {} });
  t.add({ name: "two", description: "second", execute() {} });
  const aborted = new AbortController();
  aborted.abort();
  t.add({ name: "three", execute() {} }, aborted.signal);
  t.add({ name: "four" }); // no execute
  await wait(60);
  assert.equal(sent.length, 1);
  assert.equal(sent[0].command, "agent_tools_changed");
  assert.deepEqual(sent[0].args.tools.map((tool) => [tool.name, tool.description]), [["one", ""], ["two", "second"]]);
  assert.equal(sent[0].args.tools[1].hash, s.toolHash(s.normaliseTool({ name: "two", description: "second" })));
  controller.abort();
  await wait(60);
  assert.deepEqual(sent[1].args.tools.map((tool) => tool.name), ["two"]);
  t.remove("absent");
  await wait(60);
  assert.equal(sent.length, 2, "removing an unknown name reports nothing");
});

test("tool calls: stale refusals, results and failures", async () => {
  const { t, sent } = table("page-1");
  const tools = {
    echo: { name: "echo", execute: async (args) => args },
    none: { name: "none", execute: () => undefined },
    fn: { name: "fn", execute: () => function hello() {} },
    boom: { name: "boom", execute: () => { throw new Error("it broke"); } },
    quiet: { name: "quiet", execute: () => { throw new Error(""); } },
    text: { name: "text", execute: () => Promise.reject("just text") },
    ask: { name: "ask", execute: (args, client) => client.requestUserInteraction(() => "asked") },
  };
  for (const tool of Object.values(tools)) t.add(tool);
  const hash = (name) => t.tools.get(name).hash;
  const call = async (record) => {
    await t.call(record);
    return sent.filter((m) => m.command === "agent_tool_result").at(-1).args;
  };
  const rows = [
    [{ callId: 1, pageId: "old", name: "echo", hash: hash("echo") }, { callId: 1, pageId: "page-1", ok: false, stale: true, error: "Quelt was reloaded since the tools were listed." }],
    [{ callId: 2, pageId: "page-1", name: "gone", hash: "h" }, { callId: 2, pageId: "page-1", ok: false, stale: true, error: 'Quelt no longer offers "gone".' }],
    [{ callId: 3, pageId: "page-1", name: "echo", hash: "old" }, { callId: 3, pageId: "page-1", ok: false, stale: true, error: '"echo" changed since the tools were listed.' }],
    [{ callId: 4, pageId: "page-1", name: "echo", hash: hash("echo"), args: { q: [1, { d: new Date(0) }] } }, { callId: 4, pageId: "page-1", ok: true, result: { q: [1, { d: "1970-01-01T00:00:00.000Z" }] } }],
    [{ callId: 5, pageId: "page-1", name: "echo", hash: hash("echo") }, { callId: 5, pageId: "page-1", ok: true, result: {} }],
    [{ callId: 6, pageId: "page-1", name: "none", hash: hash("none") }, { callId: 6, pageId: "page-1", ok: true, result: null }],
    [{ callId: 7, pageId: "page-1", name: "fn", hash: hash("fn") }, { callId: 7, pageId: "page-1", ok: true, result: "function hello() {}" }],
    [{ callId: 8, pageId: "page-1", name: "boom", hash: hash("boom") }, { callId: 8, pageId: "page-1", ok: false, error: "it broke" }],
    [{ callId: 9, pageId: "page-1", name: "quiet", hash: hash("quiet") }, { callId: 9, pageId: "page-1", ok: false, error: "Error" }],
    [{ callId: 10, pageId: "page-1", name: "text", hash: hash("text") }, { callId: 10, pageId: "page-1", ok: false, error: "just text" }],
    [{ callId: 11, pageId: "page-1", name: "ask", hash: hash("ask") }, { callId: 11, pageId: "page-1", ok: true, result: "asked" }],
  ];
  for (const [record, expected] of rows) assert.deepEqual(await call(record), expected, `call ${record.callId}`);
});

test("page agent state from the web application's answer", () => {
  const rows = [
    [undefined, { queltReady: false, switchedOn: false, locked: true }],
    [() => { throw new Error("x"); }, { queltReady: false, switchedOn: false, locked: true }],
    [() => null, { queltReady: false, switchedOn: false, locked: true }],
    [() => ({ switchedOn: true, locked: false }), { queltReady: true, switchedOn: true, locked: false }],
    [() => ({ switchedOn: "yes", locked: 0 }), { queltReady: true, switchedOn: false, locked: true }],
    [() => 5, { queltReady: true, switchedOn: false, locked: true }],
  ];
  for (const [fn, expected] of rows) assert.deepEqual(s.readPageAgentState(fn), expected);
});

test("model-context capture: wraps registrations of the web view's interface and of the stand-in", async () => {
  const { t, sent } = table();
  class ModelContext {
    registerTool() {
      return "registered";
    }
    unregisterTool() {}
    provideContext() {}
    clearContext() {}
  }
  const shared = new ModelContext();
  const navigator = { modelContext: shared };
  const document = { modelContext: new ModelContext() };
  assert.equal(s.captureModelContext([document, navigator], t), true);
  assert.equal(navigator.modelContext.registerTool({ name: "a", execute() {} }), "registered");
  document.modelContext.provideContext({ tools: [{ name: "b", execute() {} }, { name: "c", execute() {} }] });
  document.modelContext.unregisterTool("c");
  await wait(60);
  assert.deepEqual(sent.at(-1).args.tools.map((tool) => tool.name), ["b"]);

  const bare = table();
  const nav2 = {};
  const doc2 = {};
  assert.equal(s.captureModelContext([doc2, nav2], bare.t), false);
  assert.equal(nav2.modelContext, doc2.modelContext);
  nav2.modelContext.registerTool({ name: "x", execute() {} });
  nav2.modelContext.clearContext();
  await wait(60);
  assert.deepEqual(bare.sent.at(-1).args.tools, []);
});
