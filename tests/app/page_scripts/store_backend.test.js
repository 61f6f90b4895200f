"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadScript } = require("./load.js");
const { FakeShell, gate, settle } = require("./fake_shell.js");

function setup() {
  const shell = new FakeShell();
  const window = { __queltIpc: shell.ipc() };
  const s = loadScript("native_shell", { window, location: { hostname: "quelt.localhost" } });
  s.setFrameForm("quelt.localhost");
  const reset = s.storeCall({ op: "reset" });
  const backend = s.createNativeStoreBackend("scope", "db", "docs", s.storeCall, () => reset);
  return { shell, s, backend };
}

test("store backend: opens once after the reset and passes the handle back", async () => {
  const { shell, backend } = setup();
  await Promise.all([backend.getMeta("a"), backend.getMeta("b"), backend.init()]);
  assert.deepEqual(shell.storeOps(), ["reset", "open", "getMeta", "getMeta"]);
  const getMeta = shell.calls.find((c) => c.head.op === "getMeta");
  assert.deepEqual(Object.keys(getMeta.head), ["op", "store", "key"]);
  assert.equal(getMeta.head.store, 1);
  assert.equal(getMeta.bodyForm, "base64");
});

test("store backend: a failed open is forgotten; a failed reset fails every open", async () => {
  const { shell, backend } = setup();
  let failOpen = true;
  shell.failures.push({ match: (h) => h.op === "open" && failOpen, error: "disk gone" });
  await assert.rejects(backend.getMeta("k"), (e) => e === "disk gone");
  failOpen = false;
  assert.equal(await backend.getMeta("k"), null);

  const shell2 = new FakeShell();
  shell2.failures.push({ match: (h) => h.op === "reset", error: "reset failed" });
  const s2 = loadScript("native_shell", { window: { __queltIpc: shell2.ipc() } });
  const reset = s2.storeCall({ op: "reset" });
  reset.catch(() => {});
  const b2 = s2.createNativeStoreBackend("s", "d", "docs", s2.storeCall, () => reset);
  await assert.rejects(b2.getMeta("k"));
  await assert.rejects(b2.getMeta("k"));
  assert.deepEqual(shell2.storeOps(), ["reset"]);
});

test("store backend: writes outside a transaction go as one-write batches with offsets", async () => {
  const { shell, backend } = setup();
  assert.equal(await backend.insertEntry("{}", new Uint8Array([1, 2, 3]), "h", "d", "doc_create", 5, 1, "e1"), true);
  assert.equal(await backend.insertEntry("{}", new Uint8Array([9]), "h", "d", "doc_create", 5, 2, "e1"), false);
  const writes = shell.calls.filter((c) => c.head.op === "write");
  assert.equal(writes.length, 1);
  assert.deepEqual(writes[0].head.writes, [
    { op: "insertEntry", id: "e1", metaJson: "{}", contentHash: "h", docId: "d", entryType: "doc_create", createdAt: 5, receiptOrder: 1, offset: 0, length: 3 },
  ]);
  const row = await backend.getEntryRow("e1");
  assert.deepEqual([...row.data], [1, 2, 3]);
  assert.deepEqual(await backend.hasEntries([]), []);
  assert.equal(await backend.deleteEntries([]), 0);
  assert.equal(shell.storeOps().filter((op) => op === "hasEntries" || op === "deleteEntries").length, 0);
});

test("store backend: a transaction batches its writes, flushes before its reads and commits the rest", async () => {
  const { shell, backend } = setup();
  const result = await backend.transaction(async (tx) => {
    await tx.setMeta("a", "1");
    await tx.insertEntry("{\"id\":\"x\"}", new Uint8Array([7, 8]), "h", "d", "doc_create", 1, 1, "x");
    assert.equal(await tx.getMeta("a"), "1"); // flushed first, read inside the transaction
    await tx.insertEntry("{\"id\":\"y\"}", new Uint8Array([9]), "h", "d", "doc_create", 1, 2, "y");
    await tx.setMeta("b", "2");
    return "done";
  });
  assert.equal(result, "done");
  assert.deepEqual(shell.storeOps(), ["reset", "open", "begin", "write", "getMeta", "commit"]);
  const commit = shell.calls.find((c) => c.head.op === "commit");
  assert.deepEqual(
    commit.head.writes.map((w) => [w.op, w.offset, w.length]),
    [["insertEntry", 0, 1], ["setMeta", undefined, undefined]],
  );
  const store = shell.store(1).data;
  assert.deepEqual([...store.entries.keys()], ["x", "y"]);
  assert.equal(store.meta.get("b"), "2");
});

test("store backend: a failing body rolls back, drops its batch and leaves the backend usable", async () => {
  const { shell, backend } = setup();
  await assert.rejects(
    backend.transaction(async (tx) => {
      await tx.setMeta("a", "1");
      await tx.getMeta("a"); // the flushed write is undone by the rollback
      await tx.setMeta("b", "2");
      throw new Error("body failed");
    }),
    /body failed/,
  );
  assert.deepEqual(shell.storeOps().slice(-1), ["rollback"]);
  assert.equal(await backend.getMeta("a"), null);
  assert.equal(await backend.getMeta("b"), null);
  // A failing commit rolls back too and rejects with the commit's error.
  shell.failures.push({ match: (h) => h.op === "commit", error: "constraint failed" });
  await assert.rejects(backend.transaction(async (tx) => tx.setMeta("c", "3")), (e) => e === "constraint failed");
  assert.deepEqual(shell.storeOps().slice(-2), ["commit", "rollback"]);
  shell.failures.length = 0;
  assert.equal(await backend.transaction(async (tx) => (await tx.setMeta("d", "4"), 1)), 1);
  assert.equal(await backend.getMeta("d"), "4");
});

test("store backend: transactions of one backend run one after another", async () => {
  const { shell, backend } = setup();
  const order = [];
  const first = backend.transaction(async (tx) => {
    order.push("first begins");
    await tx.getMeta("x");
    order.push("first ends");
  });
  const second = backend.transaction(async () => order.push("second begins"));
  await Promise.all([first, second]);
  assert.deepEqual(order, ["first begins", "first ends", "second begins"]);
  const ops = shell.storeOps().filter((op) => ["begin", "commit"].includes(op));
  assert.deepEqual(ops, ["begin", "commit", "begin", "commit"]);
});

test("store backend: another caller's write waits for an open transaction and survives its rollback", async () => {
  const { shell, backend } = setup();
  const hold = gate();
  let outsideDone = false;
  const tx = backend.transaction(async (t) => {
    await t.setMeta("tx", "1");
    await hold.promise;
    throw new Error("give up");
  });
  await settle();
  const outside = backend.setMeta("other", "kept").then(() => (outsideDone = true));
  const outsideInsert = backend.insertEntry("{}", new Uint8Array([1]), "h", "d", "doc_create", 1, 1, "e");
  const outsideDelete = backend.deleteEntries(["nothing"]);
  await settle();
  assert.equal(outsideDone, false, "answered before the transaction settled");
  assert.ok(!shell.storeOps().includes("write"), "sent into the open transaction");
  hold.open();
  await assert.rejects(tx, /give up/);
  await Promise.all([outside, outsideInsert, outsideDelete]);
  assert.equal(outsideDone, true);
  const data = shell.store(1).data;
  assert.equal(data.meta.get("other"), "kept");
  assert.equal(data.meta.get("tx"), undefined);
  assert.ok(data.entries.has("e"));
  const ops = shell.storeOps();
  assert.ok(ops.indexOf("rollback") < ops.indexOf("write"));
});

test("store backend: a handle used after its transaction ended refuses", async () => {
  const { backend } = setup();
  let leaked;
  await backend.transaction(async (tx) => {
    leaked = tx;
  });
  await assert.rejects(leaked.setMeta("a", "1"), /store transaction has already ended/);
  await assert.rejects(leaked.getMeta("a"), /store transaction has already ended/);
});

test("store backend: a failed flush inside a transaction prevents the commit", async () => {
  const { shell, backend } = setup();
  shell.failures.push({ match: (h) => h.op === "write", error: "write failed" });
  await assert.rejects(
    backend.transaction(async (tx) => {
      await tx.setMeta("a", "1");
      tx.getMeta("a").catch(() => {}); // flush fails; the body does not look
      await settle();
      return "ok";
    }),
    (e) => e === "write failed",
  );
  assert.deepEqual(shell.storeOps().slice(-1), ["rollback"]);
  assert.ok(!shell.storeOps().includes("commit"));
});
