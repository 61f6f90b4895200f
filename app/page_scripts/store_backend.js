// The native store backend: the storage interface of one store (scope, dbId, kind), each
// operation one `store_call` frame.
//
// Transactions run one after another per backend. The body of a transaction gets a handle of
// its own: writes made through it join the transaction's batch, and its reads first send the
// batch so far. Writes made through the backend itself while a transaction is open wait until
// that transaction has settled and then run on their own, so a rollback can never take another
// caller's write with it and no write is answered before it is stored. Reads through the
// backend itself are sent at once.

const STORE_TX_ENDED = "store transaction has already ended";

function newWriteBatch() {
  return { writes: [], parts: [], size: 0 };
}

function addToBatch(batch, record, bytes) {
  if (bytes !== undefined && bytes !== null) {
    const data = asBytes(bytes);
    batch.writes.push(Object.assign(record, { offset: batch.size, length: data.length }));
    batch.parts.push(data);
    batch.size += data.length;
  } else {
    batch.writes.push(record);
  }
}

// The storage operations over a port: {read(op, fields), write(record, bytes),
// mutate(op, fields), transactional, outsideAll(fn)}.
function storageOperations(port) {
  const ops = {
    async hasEntries(ids) {
      if (!ids || ids.length === 0) return [];
      return (await port.read("hasEntries", { ids })).header;
    },
    async getEntryRows(ids) {
      if (!ids || ids.length === 0) return [];
      const reply = await port.read("getEntryRows", { ids });
      const rows = reply.header || [];
      const views = splitBytes(reply.bytes, rows.map((row) => row.length));
      return rows.map((row, i) => ({ id: row.id, metaJson: row.metaJson, data: views[i].slice() }));
    },
    async getMeta(key) {
      return (await port.read("getMeta", { key })).header;
    },
    setMeta(key, value) {
      return port.write({ op: "setMeta", key, value });
    },
    async hasEntry(id) {
      return (await port.read("hasEntry", { id })).header;
    },
    async insertEntry(metaJson, data, contentHash, docId, entryType, createdAt, receiptOrder, id) {
      const record = () => ({ op: "insertEntry", id, metaJson, contentHash, docId, entryType, createdAt, receiptOrder });
      // Inside a transaction the caller has already filtered out the ids that exist.
      if (port.transactional) {
        await port.write(record(), data);
        return true;
      }
      return port.outsideAll(async () => {
        if (await ops.hasEntry(id)) return false;
        await port.write(record(), data);
        return true;
      });
    },
    updateEntryMeta(id, metaJson, receiptOrder) {
      return port.write({ op: "updateEntryMeta", id, metaJson, receiptOrder });
    },
    async getEntryRow(id) {
      const reply = await port.read("getEntryRow", { id });
      if (reply.header === null || reply.header === undefined) return null;
      return { metaJson: reply.header.metaJson, data: reply.bytes.slice() };
    },
    async getMetadataJson(id) {
      return (await port.read("getMetadataJson", { id })).header;
    },
    async getAllMetadataJson() {
      return (await port.read("getAllMetadataJson", {})).header;
    },
    async getMetadataJsonByDoc(docId) {
      return (await port.read("getMetadataJsonByDoc", { docId })).header;
    },
    async getAllIds() {
      return (await port.read("getAllIds", {})).header;
    },
    async scanMetadataJson(cursorReceiptOrder, cursorId, limit) {
      return (await port.read("scanMetadataJson", { cursorReceiptOrder, cursorId, limit })).header;
    },
    async deleteEntries(ids) {
      if (!ids || ids.length === 0) return 0;
      return (await port.mutate("deleteEntries", { ids })).header;
    },
    async getContent(hash) {
      const reply = await port.read("getContent", { hash });
      if (reply.header === null || reply.header === undefined) return null;
      return { refCount: reply.header.refCount, data: reply.bytes.slice() };
    },
    putContent(hash, data, refCount) {
      return port.write({ op: "putContent", hash, refCount }, data);
    },
    updateContentRef(hash, refCount) {
      return port.write({ op: "updateContentRef", hash, refCount });
    },
    deleteContent(hash) {
      return port.write({ op: "deleteContent", hash });
    },
    async countEntries() {
      return (await port.read("countEntries", {})).header;
    },
    async countContent() {
      return (await port.read("countContent", {})).header;
    },
    async countDocs() {
      return (await port.read("countDocs", {})).header;
    },
    async clearAll() {
      await port.mutate("clearAll", {});
    },
  };
  return ops;
}

// storeCall(head, parts) -> Promise<{header, bytes}>: one `store_call` frame.
// ready() -> the promise of the page's "reset", which every open waits for.
function createNativeStoreBackend(scope, dbId, kind, storeCall, ready) {
  let handlePromise = null;
  let openTx = null; // {settled: Promise} while a transaction runs (from before "begin")
  let queueTail = Promise.resolve();

  function storeHandle() {
    if (!handlePromise) {
      const opening = (async () => {
        await ready();
        return (await storeCall({ op: "open", scope, dbId, kind })).header;
      })();
      handlePromise = opening;
      opening.catch(() => {
        if (handlePromise === opening) handlePromise = null;
      });
    }
    return handlePromise;
  }

  async function send(op, fields, parts) {
    const store = await storeHandle();
    return storeCall(Object.assign({ op, store }, fields), parts);
  }

  async function sendBatch(batch) {
    if (batch.writes.length === 0) return;
    await send("write", { writes: batch.writes }, batch.parts);
  }

  // Waits until no transaction of this backend is open.
  async function outsideTransactions() {
    while (openTx) await openTx.settled;
  }

  const direct = storageOperations({
    transactional: false,
    read: (op, fields) => send(op, fields),
    async write(record, bytes) {
      await outsideTransactions();
      const batch = newWriteBatch();
      addToBatch(batch, record, bytes);
      await sendBatch(batch);
    },
    async mutate(op, fields) {
      await outsideTransactions();
      return send(op, fields);
    },
    async outsideAll(fn) {
      await outsideTransactions();
      return fn();
    },
  });

  function transactionHandle(tx) {
    function live() {
      if (!tx.open) throw new Error(STORE_TX_ENDED);
    }
    // Sends the batch so far; a failed send fails the transaction even if the body goes on.
    function flush() {
      const batch = tx.batch;
      tx.batch = newWriteBatch();
      const sending = sendBatch(batch);
      tx.sending = tx.sending.then(() => sending);
      sending.catch((error) => {
        if (!tx.failure) tx.failure = error;
      });
      return tx.sending;
    }
    return storageOperations({
      transactional: true,
      async read(op, fields) {
        live();
        await flush();
        return send(op, fields);
      },
      async write(record, bytes) {
        live();
        addToBatch(tx.batch, record, bytes);
      },
      async mutate(op, fields) {
        live();
        await flush();
        return send(op, fields);
      },
      async outsideAll(fn) {
        return fn();
      },
    });
  }

  async function runTransaction(body) {
    let settle;
    openTx = { settled: new Promise((resolve) => (settle = resolve)) };
    const tx = { open: true, batch: newWriteBatch(), sending: Promise.resolve(), failure: null };
    try {
      const store = await storeHandle();
      await storeCall({ op: "begin", store });
      try {
        const result = await body(transactionHandle(tx));
        tx.open = false;
        await tx.sending.catch(() => {});
        if (tx.failure) throw tx.failure;
        const batch = tx.batch;
        await storeCall({ op: "commit", store, writes: batch.writes }, batch.parts);
        return result;
      } catch (error) {
        tx.open = false;
        await tx.sending.catch(() => {});
        try {
          await storeCall({ op: "rollback", store });
        } catch (_) {
          // The body's (or the commit's) error is the one that matters.
        }
        throw error;
      }
    } finally {
      tx.open = false;
      openTx = null;
      settle();
    }
  }

  function transaction(body) {
    const run = queueTail.then(() => runTransaction(body));
    queueTail = run.then(
      () => {},
      () => {},
    );
    return run;
  }

  return Object.assign(direct, {
    scope,
    dbId,
    kind,
    init: () => storeHandle().then(() => {}),
    transaction,
  });
}
