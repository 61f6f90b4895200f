"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadScript } = require("./load.js");
const { FakeShell, gate, settle } = require("./fake_shell.js");

function setup() {
  const shell = new FakeShell();
  const s = loadScript("native_shell", { window: { __queltIpc: shell.ipc() } });
  s.setFrameForm("quelt.localhost");
  const layer = s.createStoreLayer(s.storeCall);
  return { shell, s, layer, transport: layer.storeTransport };
}

const target = (dbId = "db", kind = "docs", scope = "app") => ({ scope, dbId, kind });

function entry(id, extra = {}) {
  return { id, docId: "doc", entryType: "doc_change", createdAt: 10, contentHash: `h-${id}`, dependencyIds: [], signature: new Uint8Array([1, 2]), ...extra };
}

// Sends entries the way the web application's client does: bytes first, then the call.
let blobCounter = 0;
async function put(s, transport, t, entries) {
  const blobId = `blob-${(blobCounter += 1)}`;
  await transport.sendBytes(blobId, Buffer.concat(entries.map((e) => Buffer.from(e.data))));
  return transport.call({
    target: t,
    method: "putEntries",
    blobId,
    args: s.encodeRpcValue([entries.map((e) => ({ meta: e.meta, length: e.data.length }))]),
  });
}

test("store client: reset goes first, once; put and get entries round-trip through the byte buffers", async () => {
  const { shell, s, transport } = setup();
  await put(s, transport, target(), [
    { meta: entry("b"), data: new Uint8Array([1, 2, 3]) },
    { meta: entry("a"), data: new Uint8Array([4]) },
    { meta: entry("b", { createdAt: 99 }), data: new Uint8Array([9]) },
  ]);
  assert.equal(shell.storeOps()[0], "reset");
  assert.equal(shell.resetCount, 1);

  const reply = await transport.call({ target: target(), method: "getEntries", args: [["a", "missing", "b"]] });
  assert.deepEqual(reply.entries.map((e) => [e.meta.id, e.length, e.meta.receiptOrder]), [["a", 1, 2], ["b", 3, 1]]);
  assert.deepEqual(reply.entries[0].meta.signature, { $bytes: "AQI=" });
  assert.equal(reply.entries[1].meta.createdAt, 10, "the first of two entries with one id wins");
  assert.deepEqual([...(await transport.receiveBytes(reply.blobId))], [4, 1, 2, 3]);
  await assert.rejects(transport.receiveBytes(reply.blobId), /Store RPC: no bytes offered under /);
  assert.deepEqual(await transport.call({ target: target(), method: "getEntries", args: [["none"]] }), { blobId: null, entries: [] });

  const head = await transport.call({ target: target(), method: "getStoreHead", args: [] });
  assert.equal(head.maxReceiptOrder, 2);
  const data = shell.storeByName("app", "db", "docs").data;
  assert.equal(data.meta.get("nextReceiptOrder"), "3");
  assert.equal(data.meta.get("epoch"), head.epoch);
  assert.match(head.epoch, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
});

test("store client: request errors", async () => {
  const { s, transport } = setup();
  const long = "x".repeat(501);
  const rows = [
    [{ target: target(long), method: "getAllIds", args: [] }, /Store RPC: invalid scope or database id/],
    [{ target: target("a\tb"), method: "getAllIds", args: [] }, /invalid scope or database id/],
    [{ target: { scope: "s\n", dbId: "d", kind: "docs" }, method: "getAllIds" }, /invalid scope or database id/],
    [{ target: target("db", "other"), method: "getAllIds" }, /Store RPC: invalid store kind/],
    [{ target: target(), method: "toString", args: [] }, /Store RPC: unknown method toString/],
    [{ target: target(), method: "getCompactionStatus", args: [] }, /Store RPC: getCompactionStatus is not supported by this store/],
    [{ target: target(), method: "putEntries", args: [[]] }, /Store RPC: putEntries without payload/],
    [{ target: target(), method: "putEntries", args: [[]], blobId: "nope" }, /Store RPC: payload not found/],
  ];
  for (const [request, error] of rows) await assert.rejects(transport.call(request), error, request.method);
  assert.ok(transport.call({ target: target("x".repeat(500)), method: "awaitIndexReady", args: [] }));

  await put(s, transport, target(), [{ meta: entry("a"), data: new Uint8Array([1]) }]);
  // Declared lengths that do not add up refuse the payload and write nothing.
  await transport.sendBytes("short", new Uint8Array([1, 2]));
  await assert.rejects(
    transport.call({ target: target(), method: "putEntries", blobId: "short", args: [[{ meta: entry("z"), length: 5 }]] }),
    /Store RPC: payload has 2 bytes, entries declare 5/,
  );
  assert.deepEqual(await transport.call({ target: target(), method: "hasEntries", args: [["z", "a"]] }), ["a"]);
});

test("store client: one pair of stores per database; the first request's options count", async () => {
  const { shell, s, transport } = setup();
  const first = await transport.call({ target: { ...target(), options: { indexingEnabled: false } }, method: "awaitIndexReady", args: [] });
  const second = await transport.call({ target: { ...target("db", "attachments"), options: { indexingEnabled: true } }, method: "awaitIndexReady", args: [] });
  assert.equal(first.indexingEnabled, false);
  assert.equal(second.indexingEnabled, false);
  await settle();
  const opens = shell.calls.filter((c) => c.head.op === "open").map((c) => c.head.kind);
  assert.deepEqual(opens.sort(), ["attachments", "docs"]);
});

test("store client: pending requests are listed while they run", async () => {
  const { shell, s, layer, transport } = setup();
  const hold = gate();
  shell.gates.push({ match: (h) => h.op === "getAllIds", promise: hold.promise });
  const running = transport.call({ target: target(), method: "getAllIds", args: [] });
  await settle();
  const listed = layer.pendingRequests();
  assert.equal(listed.length, 1);
  assert.deepEqual([listed[0].method, listed[0].dbId, listed[0].kind], ["getAllIds", "db", "docs"]);
  assert.ok(listed[0].ms >= 0);
  hold.open();
  await running;
  assert.deepEqual(layer.pendingRequests(), []);
});

test("store admin: deleteStores needs a scope and makes every store anew", async () => {
  const { shell, s, layer, transport } = setup();
  await assert.rejects(layer.storeAdmin.deleteStores({ dbId: "db" }), /deleteStores needs a scope/);
  await put(s, transport, target("db", "docs", "other"), [{ meta: entry("e"), data: new Uint8Array([1]) }]);
  const before = await transport.call({ target: target("db", "docs", "other"), method: "getStoreHead", args: [] });
  // Another process moves the counter on; only a new store object reads it again.
  shell.storeByName("other", "db", "docs").data.meta.set("nextReceiptOrder", "40");
  assert.equal(await layer.storeAdmin.deleteStores({ scope: "app" }), 0);
  assert.deepEqual(shell.calls.filter((c) => c.head.op === "deleteStores").map((c) => c.head), [{ op: "deleteStores", scope: "app" }]);
  const after = await transport.call({ target: target("db", "docs", "other"), method: "getStoreHead", args: [] });
  assert.equal(before.maxReceiptOrder, 1);
  assert.equal(after.maxReceiptOrder, 39);
  // Both stores of the database were opened (each store object opens its own kind).
  assert.deepEqual((await layer.storeAdmin.list()).map((r) => `${r.scope}/${r.kind}`).sort(), ["other/attachments", "other/docs"]);
  assert.equal(await layer.storeAdmin.deleteAll(), 2);
});

test("content-addressed store: putEntries writes through the transaction, with counters first", async () => {
  const { shell, s, transport } = setup();
  await put(s, transport, target(), [{ meta: entry("a"), data: new Uint8Array([1]) }]);
  const ops = shell.storeOps();
  const begin = ops.indexOf("begin");
  assert.deepEqual(ops.slice(begin), ["begin", "hasEntries", "commit"]);
  const commit = shell.calls.find((c) => c.head.op === "commit").head;
  assert.deepEqual(commit.writes.map((w) => w.op), ["setMeta", "setMeta", "insertEntry"]);
  assert.equal(commit.writes[2].receiptOrder, 1);
  const stored = JSON.parse(commit.writes[2].metaJson);
  assert.equal(stored.signature, "AQI=");
  assert.equal(stored.receiptOrder, 1);
  // Nothing new: no insert; an empty list opens no transaction.
  await put(s, transport, target(), [{ meta: entry("a"), data: new Uint8Array([1]) }]);
  await transport.sendBytes("empty", new Uint8Array(0));
  await transport.call({ target: target(), method: "putEntries", blobId: "empty", args: [[]] });
  assert.equal(shell.storeOps().filter((op) => op === "begin").length, 2);
  assert.equal(shell.calls.filter((c) => c.head.op === "commit").at(-1).head.writes.length, 0);
});

test("content-addressed store: a failed putEntries leaves the store unchanged but keeps the advanced counter", async () => {
  const { shell, s, transport } = setup();
  await put(s, transport, target(), [{ meta: entry("a"), data: new Uint8Array([1]) }]);
  shell.failures.push({ match: (h) => h.op === "commit", error: "disk full" });
  await assert.rejects(put(s, transport, target(), [{ meta: entry("b"), data: new Uint8Array([2]) }]), (e) => e === "disk full");
  shell.failures.length = 0;
  assert.deepEqual(await transport.call({ target: target(), method: "getAllIds", args: [] }), ["a"]);
  await put(s, transport, target(), [{ meta: entry("c"), data: new Uint8Array([3]) }]);
  const meta = await transport.call({ target: target(), method: "getEntryMetadata", args: ["c"] });
  assert.equal(meta.receiptOrder, 3);
});

test("content-addressed store: witness receipts, deletions and clearing", async () => {
  const { shell, s, transport } = setup();
  const call = (method, ...args) => transport.call({ target: target(), method, args: s.encodeRpcValue(args) });
  await put(s, transport, target(), [
    { meta: entry("doc_a_att1_0", { entryType: "attachment_chunk" }), data: new Uint8Array([1]) },
    { meta: entry("c1", { entryType: "attachment_chunk", attachmentId: "att1" }), data: new Uint8Array([1]) },
    { meta: entry("c2", { entryType: "attachment_chunk", attachmentId: "att2" }), data: new Uint8Array([1]) },
    { meta: entry("x", { receivedAt: 5, receivedByPublicKey: "k" }), data: new Uint8Array([1]) },
  ]);
  await call("applyWitnessReceipts", [
    { entryId: "x", receivedAt: 5, receivedByPublicKey: "k" }, // unchanged
    { entryId: "c2", receivedAt: 7, receivedByPublicKey: "k2", receivedDateSignature: { 0: 9, 1: 8 }, receiptScheme: "v1" },
    { entryId: "gone", receivedAt: 7 },
    { entryId: "c1" }, // no receivedAt
  ]);
  const c2 = await call("getEntryMetadata", "c2");
  assert.equal(c2.receiptOrder, 5);
  assert.deepEqual(c2.receivedDateSignature, { $bytes: "CQg=" });
  assert.equal((await call("getEntryMetadata", "x")).receiptOrder, 4);
  assert.equal(await call("deleteEntriesForAttachment", "doc", "att1"), 2);
  const begins = shell.storeOps().filter((op) => op === "begin").length;
  assert.equal(await call("deleteEntriesForAttachment", "doc", "none"), 0);
  assert.equal(shell.storeOps().filter((op) => op === "begin").length, begins, "no transaction when nothing matches");
  assert.equal(await call("deleteEntriesById", ["x", "missing"]), 1);
  await call("purgeDocHistory", "doc");
  assert.deepEqual(await call("getAllIds"), []);
  const epoch = (await call("getStoreHead")).epoch;
  await call("clearAllLocalData");
  const head = await call("getStoreHead");
  assert.equal(head.maxReceiptOrder, 0);
  assert.notEqual(head.epoch, epoch);
  assert.equal(shell.storeByName("app", "db", "docs").data.meta.get("epoch"), head.epoch);
});

test("content-addressed store: binary metadata fields in every accepted form", () => {
  const { s } = setup();
  assert.deepEqual([...s.binaryMetadataField("AQI=")], [1, 2]);
  assert.deepEqual([...s.binaryMetadataField({ 0: 1, 2: 3 })], [1, 0]);
  assert.deepEqual([...s.binaryMetadataField(new Uint8Array([5]))], [5]);
  for (const bad of [5, null, { a: 1 }, [1, 2]]) assert.throws(() => s.binaryMetadataField(bad), /Expected a binary metadata field/);
  const text = s.metadataToJson({ id: "a", signature: new Uint8Array([1]), metadataSignature: null, encryptedData: new Uint8Array([9]) });
  assert.deepEqual(JSON.parse(text), { id: "a", signature: "AQ==" });
  assert.deepEqual([...s.metadataFromJson(text).signature], [1]);
});
