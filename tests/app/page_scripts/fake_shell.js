"use strict";
// An in-memory stand-in for the shell's side of the command channel: decodes binary frames
// the way the shell does and serves `store_call` with transactions on the store's connection
// (a write sent while a transaction is open belongs to it). Every reply comes back
// asynchronously, as Base64 text of a frame.

function decodeFrame(body) {
  const bytes = typeof body === "string" ? new Uint8Array(Buffer.from(body, "base64")) : body;
  if (!(bytes instanceof Uint8Array)) throw new Error("expected a binary frame");
  const n = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(0, true);
  return { head: JSON.parse(Buffer.from(bytes.subarray(4, 4 + n)).toString("utf8")), payload: bytes.slice(4 + n) };
}

function encodeFrame(head, payload = new Uint8Array(0)) {
  const text = Buffer.from(JSON.stringify(head), "utf8");
  const out = Buffer.alloc(4 + text.length + payload.length);
  out.writeUInt32LE(text.length, 0);
  text.copy(out, 4);
  Buffer.from(payload).copy(out, 4 + text.length);
  return out.toString("base64");
}

function newStoreData() {
  return { meta: new Map(), entries: new Map() };
}

function cloneData(data) {
  return { meta: new Map(data.meta), entries: new Map([...data.entries].map(([k, v]) => [k, { ...v }])) };
}

class FakeShell {
  constructor() {
    this.stores = new Map(); // id -> {scope, dbId, kind, data, snapshot}
    this.nextStoreId = 1;
    this.calls = []; // every call: {command, head} or {command, args}
    this.handlers = new Map(); // other commands: command -> fn(args) -> result
    this.failures = []; // [{match(head) -> bool, error}]
    this.gates = []; // [{match(head), promise}] replies wait for the promise
    this.resetCount = 0;
  }

  // The IPC object to install as window.__queltIpc.
  ipc() {
    return { invoke: (command, args) => this.invoke(command, args) };
  }

  async invoke(command, args) {
    await Promise.resolve();
    if (command !== "store_call") {
      this.calls.push({ command, args });
      const handler = this.handlers.get(command);
      if (!handler) throw `Command ${command} not found`;
      return handler(args);
    }
    const { head, payload } = decodeFrame(args);
    this.calls.push({ command, head, bodyForm: typeof args === "string" ? "base64" : "raw" });
    for (const gate of this.gates) if (gate.match(head)) await gate.promise;
    await new Promise((resolve) => setImmediate(resolve));
    for (const failure of this.failures) if (failure.match(head)) throw failure.error;
    const { header, bytes } = this.storeCall(head, payload);
    return encodeFrame(header === undefined ? null : header, bytes);
  }

  store(id) {
    const store = this.stores.get(id);
    if (!store) throw "unknown store";
    return store;
  }

  storeByName(scope, dbId, kind) {
    for (const store of this.stores.values()) {
      if (store.scope === scope && store.dbId === dbId && store.kind === kind) return store;
    }
    return null;
  }

  applyWrites(data, writes, payload) {
    for (const w of writes) {
      const bytes = w.length !== undefined ? payload.slice(w.offset, w.offset + w.length) : null;
      switch (w.op) {
        case "setMeta":
          data.meta.set(w.key, w.value);
          break;
        case "insertEntry":
          data.entries.set(w.id, { metaJson: w.metaJson, data: bytes, docId: w.docId, entryType: w.entryType, receiptOrder: w.receiptOrder });
          break;
        case "updateEntryMeta": {
          const entry = data.entries.get(w.id);
          if (entry) Object.assign(entry, { metaJson: w.metaJson, receiptOrder: w.receiptOrder });
          break;
        }
        default:
          throw `unknown write ${w.op}`;
      }
    }
  }

  storeCall(head, payload) {
    switch (head.op) {
      case "reset":
        this.resetCount += 1;
        for (const store of this.stores.values()) {
          if (store.snapshot) store.data = store.snapshot;
          store.snapshot = null;
        }
        return { header: null };
      case "open": {
        const found = this.storeByName(head.scope, head.dbId, head.kind);
        if (found) return { header: found.id };
        const id = this.nextStoreId++;
        this.stores.set(id, { id, scope: head.scope, dbId: head.dbId, kind: head.kind, data: newStoreData(), snapshot: null });
        return { header: id };
      }
      case "list":
        return { header: [...this.stores.values()].map((s) => ({ scope: s.scope, dbId: s.dbId, kind: s.kind, bytes: 0 })) };
      case "deleteStores": {
        let n = 0;
        for (const [id, s] of this.stores) {
          if (s.scope === head.scope && (head.dbId === undefined || s.dbId === head.dbId)) {
            this.stores.delete(id);
            n += 1;
          }
        }
        return { header: n };
      }
      case "deleteAll": {
        const n = this.stores.size;
        this.stores.clear();
        return { header: n };
      }
      default:
        break;
    }
    const store = this.store(head.store);
    const data = store.data;
    const sortedEntries = () =>
      [...data.entries.entries()].sort(([ia, a], [ib, b]) => a.receiptOrder - b.receiptOrder || (ia < ib ? -1 : ia > ib ? 1 : 0));
    switch (head.op) {
      case "begin":
        if (store.snapshot) store.data = store.snapshot;
        store.snapshot = cloneData(store.data);
        return { header: null };
      case "commit":
        this.applyWrites(store.data, head.writes, payload);
        store.snapshot = null;
        return { header: null };
      case "rollback":
        if (store.snapshot) store.data = store.snapshot;
        store.snapshot = null;
        return { header: null };
      case "write":
        this.applyWrites(data, head.writes, payload);
        return { header: null };
      case "getMeta":
        return { header: data.meta.has(head.key) ? data.meta.get(head.key) : null };
      case "hasEntry":
        return { header: data.entries.has(head.id) };
      case "hasEntries":
        return { header: head.ids.filter((id) => data.entries.has(id)) };
      case "getEntryRow": {
        const e = data.entries.get(head.id);
        return e ? { header: { metaJson: e.metaJson }, bytes: e.data } : { header: null };
      }
      case "getEntryRows": {
        const rows = head.ids.filter((id) => data.entries.has(id)).map((id) => [id, data.entries.get(id)]);
        return {
          header: rows.map(([id, e]) => ({ id, metaJson: e.metaJson, length: e.data.length })),
          bytes: Buffer.concat(rows.map(([, e]) => Buffer.from(e.data))),
        };
      }
      case "getMetadataJson": {
        const e = data.entries.get(head.id);
        return { header: e ? e.metaJson : null };
      }
      case "getMetadataJsonByDoc":
        return { header: sortedEntries().filter(([, e]) => e.docId === head.docId).map(([, e]) => e.metaJson) };
      case "getAllMetadataJson":
        return { header: sortedEntries().map(([, e]) => e.metaJson) };
      case "getAllIds":
        return { header: sortedEntries().map(([id]) => id) };
      case "scanMetadataJson": {
        const c = head.cursorReceiptOrder;
        const after = sortedEntries().filter(
          ([id, e]) => c === null || head.cursorId === null || e.receiptOrder > c || (e.receiptOrder === c && id > head.cursorId),
        );
        return { header: after.slice(0, head.limit).map(([, e]) => e.metaJson) };
      }
      case "deleteEntries": {
        let n = 0;
        for (const id of head.ids) if (data.entries.delete(id)) n += 1;
        return { header: n };
      }
      case "countEntries":
        return { header: data.entries.size };
      case "clearAll":
        data.entries.clear();
        data.meta.clear();
        return { header: null };
      default:
        throw `unknown op ${head.op}`;
    }
  }

  storeOps() {
    return this.calls.filter((c) => c.command === "store_call").map((c) => c.head.op);
  }
}

// A promise with its resolver, to hold replies back.
function gate() {
  let open;
  const promise = new Promise((resolve) => (open = resolve));
  return { promise, open };
}

// Lets every pending reply of the fake shell arrive.
async function settle(rounds = 20) {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

module.exports = { FakeShell, gate, settle, decodeFrame, encodeFrame };
