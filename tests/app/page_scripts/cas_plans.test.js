"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadScript } = require("./load.js");
const { FakeShell } = require("./fake_shell.js");

const s = loadScript("native_shell");

const change = (id, deps = [], extra = {}) => ({ id, entryType: "doc_change", createdAt: 1, dependencyIds: deps, ...extra });
const snapshot = (id, heads, createdAt, extra = {}) => ({ id, entryType: "doc_snapshot", createdAt, dependencyIds: [], snapshotHeadEntryIds: heads, ...extra });

test("materialization plan: snapshot choice, changes to apply in dependency order, diagnostics", () => {
  const entries = [
    change("c1"),
    change("c2", ["c1"]),
    change("b3", ["c2"]),
    change("a3", ["c2"]),
    snapshot("s-old", ["c1"], 5),
    snapshot("s-new", ["c2"], 6),
    snapshot("s-tie", ["c2"], 4),
  ];
  const plan = s.computeDocumentMaterializationPlan("d", entries, { includeDiagnostics: true });
  assert.deepEqual(plan, {
    docId: "d",
    snapshotEntryId: "s-new",
    entryIdsToApply: ["a3", "b3"],
    diagnostics: { headEntryIds: ["b3", "a3"], coveredLatestEntryCount: 2, uncoveredLatestEntryCount: 2 },
  });
  // Without snapshots every reachable change applies; without diagnostics none are given.
  assert.deepEqual(s.computeDocumentMaterializationPlan("d", entries.slice(0, 4)), {
    docId: "d",
    snapshotEntryId: null,
    entryIdsToApply: ["c1", "c2", "a3", "b3"],
  });
  // A snapshot whose start list names another snapshot covers what that one covers.
  const chained = s.computeDocumentMaterializationPlan("d", [change("c1"), change("c2", ["c1"]), snapshot("s1", ["c1"], 1), snapshot("s2", ["s1"], 9)]);
  assert.equal(chained.snapshotEntryId, "s2");
  assert.deepEqual(chained.entryIdsToApply, ["c2"]);
});

test("materialization plan: no changes, and cycles", () => {
  const onlySnapshots = s.computeDocumentMaterializationPlan("d", [snapshot("a", [], 3), snapshot("b", [], 7), snapshot("c", [], 7)], { includeDiagnostics: true });
  assert.deepEqual(onlySnapshots, {
    docId: "d",
    snapshotEntryId: "b",
    entryIdsToApply: [],
    diagnostics: { headEntryIds: [], coveredLatestEntryCount: 0, uncoveredLatestEntryCount: 0 },
  });
  assert.equal(s.computeDocumentMaterializationPlan("d", []).snapshotEntryId, null);
  // A head that reaches a cycle: all of them, sorted as texts.
  const cyclic = s.computeDocumentMaterializationPlan("d", [change("z", ["y"]), change("y", ["x"]), change("x", ["y"]), change("head", ["z"])]);
  assert.deepEqual(cyclic.entryIdsToApply, ["head", "x", "y", "z"]);
  // A cycle on which nothing depends has no head and is not applied.
  const island = s.computeDocumentMaterializationPlan("d", [change("p", ["q"]), change("q", ["p"]), change("solo")]);
  assert.deepEqual(island.entryIdsToApply, ["solo"]);
});

test("topological order breaks ties by UTF-16 code units", () => {
  const changes = [change("b"), change("a"), change("\u00e9"), change("Z", ["a"])];
  assert.deepEqual(s.topologicalByDependencies(["b", "a", "\u00e9", "Z"], changes), ["a", "Z", "b", "\u00e9"]);
});

test("resolveDependencies: breadth first, stop type, depth limit, missing entries", async () => {
  const metas = new Map(
    [
      change("start", ["m1", "m2"]),
      change("m1", ["root"]),
      { id: "m2", entryType: "doc_snapshot", dependencyIds: ["deep"] },
      change("root"),
      change("deep"),
    ].map((m) => [m.id, m]),
  );
  const load = async (id) => metas.get(id) || null;
  assert.deepEqual(await s.resolveDependencyIds(load, "start", {}), ["deep", "root", "m2", "m1", "start"]);
  assert.deepEqual(await s.resolveDependencyIds(load, "start", { stopAtEntryType: "doc_snapshot", includeStart: false }), ["root", "m2", "m1"]);
  assert.deepEqual(await s.resolveDependencyIds(load, "start", { maxDepth: 1 }), ["m2", "m1", "start"]);
  metas.delete("root");
  await assert.rejects(s.resolveDependencyIds(load, "start", {}), (e) => {
    assert.equal(e.name, "MissingDependencyError");
    assert.equal(e.message, "Missing dependency: entry root (referenced by m1, 2 hop(s) from start, 3 entries resolved before it) is not in the store");
    assert.deepEqual([e.startId, e.missingId, e.referencedBy, e.depth, e.resolvedCount], ["start", "root", "m1", 2, 3]);
    return true;
  });
  await assert.rejects(s.resolveDependencyIds(load, "nowhere", {}), { message: "Missing dependency: start entry nowhere is not in the store" });
});

test("attachment read plan: ranges over a chunk chain and its errors", async () => {
  // Chunks of 4, 4 and 2 bytes: c1 [0,4), c2 [4,8), c3 [8,10).
  const chunk = (id, size, dep) => ({ id, entryType: "attachment_chunk", originalSize: size, dependencyIds: dep ? [dep] : [] });
  const metas = new Map([chunk("c1", 4), chunk("c2", 4, "c1"), chunk("c3", 2, "c2")].map((m) => [m.id, m]));
  const load = async (id) => metas.get(id) || null;
  const plan = await s.planAttachmentRead(load, "c3", 10, { startByte: 3, endByteExclusive: 9 });
  assert.deepEqual(plan.chunkPlans.map((c) => [c.id, c.startByte, c.endByteExclusive]), [["c1", 0, 4], ["c2", 4, 8], ["c3", 8, 10]]);
  assert.equal(plan.offsetInFirstChunk, 3);
  const last = await s.planAttachmentRead(load, "c3", 10, { startByte: 9 });
  assert.deepEqual(last.chunkPlans.map((c) => c.id), ["c3"]);
  assert.equal(last.offsetInFirstChunk, 1);
  assert.deepEqual((await s.planAttachmentRead(load, "c3", 10, { startByte: 4, endByteExclusive: 4 })).chunkPlans, []);

  const errors = [
    [() => s.planAttachmentRead(load, "c3", 10, { startByte: -1 }), "Invalid byte range: [-1, 10)"],
    [() => s.planAttachmentRead(load, "c3", 10, { startByte: 5, endByteExclusive: 4 }), "Invalid byte range: [5, 4)"],
    [() => s.planAttachmentRead(load, "c3", 10, { endByteExclusive: 11 }), "End byte 11 exceeds attachment size 10"],
    [() => s.planAttachmentRead(load, "c3", 12, {}), "Attachment chunk chain ended before covering declared attachment size 12"],
    [() => s.planAttachmentRead(load, "c3", 9, {}), "Attachment chunk c1 exceeds declared attachment size 9"],
    [() => s.planAttachmentRead(load, "nope", 10, {}), "Attachment chunk nope not found in store. The document metadata exists, but the attachment payload may not be synced locally yet."],
  ];
  for (const [run, message] of errors) await assert.rejects(run(), { message });
  metas.set("c2", { ...chunk("c2", 4), entryType: "doc_change" });
  await assert.rejects(s.planAttachmentRead(load, "c3", 10, {}), { message: "Entry c2 is not an attachment chunk" });
  metas.set("c2", { ...chunk("c2", 4), dependencyIds: ["a", "b"] });
  await assert.rejects(s.planAttachmentRead(load, "c3", 10, {}), { message: "Attachment chunk c2 has unexpected dependency fanout" });
  metas.set("c2", chunk("c2", 0, "c1"));
  await assert.rejects(s.planAttachmentRead(load, "c3", 10, {}), { message: "Attachment chunk c2 has invalid originalSize 0" });
});

// The summary computed independently with BigInt arithmetic.
function referenceBloom(ids) {
  const n = ids.length;
  const bitCount = n === 0 ? 64 : Math.max(64, Math.ceil((-n * Math.log(0.01)) / Math.LN2 ** 2));
  const hashCount = n === 0 ? 2 : Math.max(1, Math.round((bitCount / n) * Math.LN2));
  const bits = Buffer.alloc(Math.ceil(bitCount / 8));
  for (const id of ids) {
    let h1 = 2166136261n;
    for (const ch of `wextaldb-bloom-v1:${id}`) for (let k = 0; k < ch.length; k++) {
      h1 = ((h1 ^ BigInt(ch.charCodeAt(k))) * 16777619n) % 2n ** 32n;
    }
    let h2 = 5381n;
    for (let k = 0; k < `${id}:wextaldb-bloom-v1`.length; k++) h2 = (h2 * 33n + BigInt(`${id}:wextaldb-bloom-v1`.charCodeAt(k))) % 2n ** 32n;
    if (h2 === 0n) h2 = 1n;
    for (let i = 0n; i < BigInt(hashCount); i++) {
      const p = Number((h1 + i * h2) % BigInt(bitCount));
      bits[p >> 3] |= 1 << (p & 7);
    }
  }
  return { version: "bloom-v1", totalIds: n, bitCount, hashCount, salt: "wextaldb-bloom-v1", bitsetBase64: bits.toString("base64") };
}

test("id bloom summary matches an exact reference", () => {
  assert.deepEqual(s.createIdBloomSummary([]), { version: "bloom-v1", totalIds: 0, bitCount: 64, hashCount: 2, salt: "wextaldb-bloom-v1", bitsetBase64: "AAAAAAAAAAA=" });
  for (const ids of [["a"], ["entry-1", "entry-2", "\u00e9\u{1F600}"], Array.from({ length: 300 }, (_, i) => `id-${i}`)]) {
    assert.deepEqual(s.createIdBloomSummary(ids), referenceBloom(ids));
  }
});

async function scanStore(count, docOf, typeOf = (i) => (i % 2 ? "doc_change" : "doc_create")) {
  const shell = new FakeShell();
  const p = loadScript("native_shell", { window: { __queltIpc: shell.ipc() } });
  const reset = p.storeCall({ op: "reset" });
  const backend = p.createNativeStoreBackend("s", "d", "docs", p.storeCall, () => reset);
  const store = new p.SqliteContentAddressedStore("d", "docs", backend, {});
  const entries = Array.from({ length: count }, (_, i) => ({
    id: `e${String(i).padStart(3, "0")}`,
    docId: docOf(i),
    entryType: typeOf(i),
    createdAt: i,
    signature: new Uint8Array([1]),
    encryptedData: new Uint8Array([i & 0xff]),
  }));
  await store.putEntries(entries);
  return { shell, store };
}

test("scanEntriesSince: paging, cursor, filters and the look-ahead", async () => {
  const { shell, store } = await scanStore(120, (i) => (i === 100 ? "rare" : `doc${i % 3}`));
  const all = await store.scanEntriesSince(null, 50);
  assert.equal(all.entries.length, 50);
  assert.deepEqual(all.nextCursor, { receiptOrder: 50, id: "e049" });
  assert.equal(all.hasMore, true);
  const rest = await store.scanEntriesSince(all.nextCursor, undefined);
  assert.equal(rest.entries.length, 70);
  assert.equal(rest.hasMore, false);
  const typed = await store.scanEntriesSince(null, 10, { entryTypes: ["doc_change"], creationDateFrom: 4, creationDateUntil: 30 });
  assert.deepEqual(typed.entries.map((e) => e.createdAt), [5, 7, 9, 11, 13, 15, 17, 19, 21, 23]);

  // The look-ahead covers the 32 entries after the last one returned, no further.
  const rare = (a, b) => scanStore(80, () => "doc", (i) => (i === a || i === b ? "doc_delete" : "doc_change"));
  const near = await (await rare(2, 34)).store.scanEntriesSince(null, 1, { entryTypes: ["doc_delete"] });
  assert.deepEqual([near.entries.map((e) => e.id), near.hasMore], [["e002"], true]);
  const far = await (await rare(2, 35)).store.scanEntriesSince(null, 1, { entryTypes: ["doc_delete"] });
  assert.deepEqual([far.entries.map((e) => e.id), far.hasMore], [["e002"], false]);

  // Limit 0 asks the store nothing.
  const before = shell.calls.length;
  assert.deepEqual(await store.scanEntriesSince({ receiptOrder: 3, id: "e002" }, 0), { entries: [], nextCursor: { receiptOrder: 3, id: "e002" }, hasMore: false });
  assert.equal(shell.calls.length, before);
});

test("scanEntriesSince with a document filter scans that document in memory", async () => {
  const { store } = await scanStore(30, (i) => `doc${i % 3}`);
  const page = await store.scanEntriesSince(null, 3, { docId: "doc1" });
  assert.deepEqual(page.entries.map((e) => e.id), ["e001", "e004", "e007"]);
  assert.equal(page.hasMore, true);
  const next = await store.scanEntriesSince(page.nextCursor, 100, { docId: "doc1" });
  assert.equal(next.entries.length, 7);
  assert.equal(next.hasMore, false);
  const none = await store.scanEntriesSince(page.nextCursor, 0, { docId: "doc1" });
  assert.deepEqual([none.entries, none.nextCursor, none.hasMore], [[], page.nextCursor, true]);
});
