// The page's store RPC server: answers the web application's store requests with the
// content-addressed stores of each scope.

const SERVED_STORE_METHODS = new Set([
  "getEntryMetadata",
  "hasEntries",
  "findNewEntries",
  "findNewEntriesForDoc",
  "findEntries",
  "getAllIds",
  "planDocumentMaterialization",
  "planDocumentMaterializationBatch",
  "resolveDependencies",
  "purgeDocHistory",
  "applyWitnessReceipts",
  "planAttachmentReadByWalkingMetadata",
  "scanEntriesSince",
  "getIdBloomSummary",
  "getStoreHead",
  "deleteEntriesForAttachment",
  "deleteEntriesById",
  "clearAllLocalData",
  "awaitIndexReady",
  "getCompactionStatus",
]);

function isStoreName(value) {
  return typeof value === "string" && value.length >= 1 && value.length <= 500 && !/[\u0000-\u001f]/.test(value);
}

class StoreRpcServer {
  // createFactory(scope) -> the scope's store factory; buffers: {take(blobId), offer(blobId, bytes)}.
  constructor(createFactory, buffers) {
    this.createFactory = createFactory;
    this.buffers = buffers;
    this.factories = new Map();
    this.stores = new Map();
  }

  storeFor(target) {
    const t = target || {};
    if (!isStoreName(t.scope) || !isStoreName(t.dbId)) throw new Error("Store RPC: invalid scope or database id");
    if (t.kind !== "docs" && t.kind !== "attachments") throw new Error("Store RPC: invalid store kind");
    const key = `${t.scope}\u0000${t.dbId}`;
    let pair = this.stores.get(key);
    if (!pair) {
      let factory = this.factories.get(t.scope);
      if (!factory) {
        factory = this.createFactory(t.scope);
        this.factories.set(t.scope, factory);
      }
      pair = factory.createStore(t.dbId, t.options);
      this.stores.set(key, pair);
    }
    return t.kind === "docs" ? pair.docStore : pair.attachmentStore;
  }

  async handle(request) {
    const req = request || {};
    const store = this.storeFor(req.target);
    const args = Array.isArray(req.args) ? decodeRpcValue(req.args) : [];
    const method = req.method;

    if (method === "putEntries") {
      if (req.blobId === undefined || req.blobId === null) throw new Error("Store RPC: putEntries without payload");
      const payload = this.buffers.take(req.blobId);
      if (payload === undefined) throw new Error("Store RPC: payload not found");
      const declared = Array.isArray(args[0]) ? args[0] : [];
      const slices = splitBytes(asBytes(payload), declared.map((item) => item && item.length));
      const entries = declared.map((item, i) => Object.assign({}, item.meta, { encryptedData: slices[i] }));
      return encodeRpcValue(await store.putEntries(entries));
    }

    if (method === "getEntries") {
      const entries = await store.getEntries(args[0] || []);
      if (entries.length === 0) return { blobId: null, entries: [] };
      const blobId = randomUuid();
      this.buffers.offer(blobId, concatBytes(entries.map((entry) => asBytes(entry.encryptedData))));
      return {
        blobId,
        entries: entries.map((entry) => {
          const meta = Object.assign({}, entry);
          delete meta.encryptedData;
          return { meta: encodeRpcValue(meta), length: asBytes(entry.encryptedData).length };
        }),
      };
    }

    if (!SERVED_STORE_METHODS.has(method)) throw new Error(`Store RPC: unknown method ${method}`);
    if (typeof store[method] !== "function") throw new Error(`Store RPC: ${method} is not supported by this store`);
    return encodeRpcValue(await store[method](...args));
  }
}
