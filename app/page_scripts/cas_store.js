// The content-addressed store: signed, encrypted entries addressed by id, kept through the
// storage interface of the native store backend. One store of kind "docs" and one of kind
// "attachments" per database.

const SCAN_LOOKAHEAD = 32;
const SCAN_PAGE_MAX = 500;

// Binary metadata fields may arrive as bytes, as Base64 text, or as the object that a byte
// array becomes after a plain JSON round trip ({"0": .., "1": ..}).
function binaryMetadataField(value) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) return asBytes(value);
  if (typeof value === "string") return base64ToBytes(value);
  if (isPlainObject(value)) {
    const keys = Object.keys(value);
    if (keys.every((key) => /^(0|[1-9][0-9]*)$/.test(key))) {
      const out = new Uint8Array(keys.length);
      for (let i = 0; i < keys.length; i += 1) out[i] = Number(value[i]) || 0;
      return out;
    }
  }
  throw new Error("Expected a binary metadata field");
}

const BINARY_METADATA_FIELDS = ["signature", "metadataSignature", "receivedDateSignature"];

function metadataToJson(meta) {
  const copy = Object.assign({}, meta);
  delete copy.encryptedData;
  for (const field of BINARY_METADATA_FIELDS) {
    if (copy[field] === undefined || copy[field] === null) {
      if (field !== "signature") delete copy[field];
    } else {
      copy[field] = bytesToBase64(binaryMetadataField(copy[field]));
    }
  }
  return JSON.stringify(copy);
}

function metadataFromJson(text) {
  const meta = JSON.parse(text);
  for (const field of BINARY_METADATA_FIELDS) {
    if (meta[field] !== undefined && meta[field] !== null) meta[field] = binaryMetadataField(meta[field]);
  }
  return meta;
}

class SqliteContentAddressedStore {
  constructor(dbId, storeKind, backend, options) {
    const opts = options || {};
    this.dbId = dbId;
    this.storeKind = storeKind;
    this.backend = backend;
    this.nextReceiptOrder = 1;
    this.storeEpoch = randomUuid();
    this.indexingEnabled = opts.indexingEnabled !== false;
    this.ready = this.bootstrap(opts);
    this.ready.catch(() => {});
  }

  async bootstrap(options) {
    await this.backend.init();
    if (options.clearLocalDataOnStartup === true) await this.backend.clearAll();
    const epoch = await this.backend.getMeta("epoch");
    const next = await this.backend.getMeta("nextReceiptOrder");
    if (typeof epoch === "string" && epoch !== "") {
      this.storeEpoch = epoch;
    } else {
      await this.backend.setMeta("epoch", this.storeEpoch);
    }
    const stored = typeof next === "string" && /^[0-9]+$/.test(next) ? Number(next) : NaN;
    this.nextReceiptOrder = Number.isSafeInteger(stored) && stored >= 1 ? stored : 1;
  }

  async storeCounters(storage) {
    await storage.setMeta("epoch", this.storeEpoch);
    await storage.setMeta("nextReceiptOrder", String(this.nextReceiptOrder));
  }

  async allMetadata(storage) {
    return ((await (storage || this.backend).getAllMetadataJson()) || []).map(metadataFromJson);
  }

  async docMetadata(docId, storage) {
    return ((await (storage || this.backend).getMetadataJsonByDoc(docId)) || []).map(metadataFromJson);
  }

  async metadataOf(id, storage) {
    const text = await (storage || this.backend).getMetadataJson(id);
    return text === null || text === undefined ? null : metadataFromJson(text);
  }

  async putEntries(entries) {
    await this.ready;
    if (!Array.isArray(entries) || entries.length === 0) return;
    await this.backend.transaction(async (tx) => {
      const existing = new Set(await tx.hasEntries(entries.map((e) => e.id)));
      const seen = new Set();
      const fresh = [];
      for (const entry of entries) {
        if (existing.has(entry.id) || seen.has(entry.id)) continue;
        seen.add(entry.id);
        fresh.push(entry);
      }
      if (fresh.length === 0) return;
      const first = this.nextReceiptOrder;
      this.nextReceiptOrder += fresh.length;
      await this.storeCounters(tx);
      for (let i = 0; i < fresh.length; i += 1) {
        const meta = Object.assign({}, fresh[i]);
        const data = meta.encryptedData;
        delete meta.encryptedData;
        meta.receiptOrder = first + i;
        await tx.insertEntry(
          metadataToJson(meta),
          asBytes(data),
          meta.contentHash,
          meta.docId,
          meta.entryType,
          meta.createdAt,
          meta.receiptOrder,
          meta.id,
        );
      }
    });
  }

  async getEntries(ids) {
    await this.ready;
    const rows = await this.backend.getEntryRows(ids);
    const byId = new Map(rows.map((row) => [row.id, row]));
    const out = [];
    for (const id of ids) {
      const row = byId.get(id);
      if (row) out.push(Object.assign(metadataFromJson(row.metaJson), { encryptedData: row.data }));
    }
    return out;
  }

  async getEntryMetadata(id) {
    await this.ready;
    return this.metadataOf(id);
  }

  async hasEntries(ids) {
    await this.ready;
    const present = new Set(await this.backend.hasEntries(ids));
    return ids.filter((id) => present.has(id));
  }

  async findNewEntries(knownIds) {
    await this.ready;
    const known = new Set(knownIds || []);
    return (await this.allMetadata()).filter((meta) => !known.has(meta.id));
  }

  async findNewEntriesForDoc(knownIds, docId) {
    await this.ready;
    const known = new Set(knownIds || []);
    return (await this.docMetadata(docId)).filter((meta) => !known.has(meta.id));
  }

  async findEntries(entryType, from, until) {
    await this.ready;
    return (await this.allMetadata()).filter(
      (meta) =>
        meta.entryType === entryType &&
        (from === null || from === undefined || meta.createdAt >= from) &&
        (until === null || until === undefined || meta.createdAt < until),
    );
  }

  async getAllIds() {
    await this.ready;
    return this.backend.getAllIds();
  }

  async scanEntriesSince(cursor, limit, filters) {
    await this.ready;
    const max = limit === undefined || limit === null ? Number.MAX_SAFE_INTEGER : limit;
    const f = filters || {};
    if (f.docId !== undefined && f.docId !== null) return this.scanDoc(cursor, max, f);

    const collected = [];
    let at = scanCursor(cursor);
    const pageSize = Math.min(SCAN_PAGE_MAX, Math.max(1, max));
    while (collected.length < max) {
      const page = ((await this.backend.scanMetadataJson(at ? at.receiptOrder : null, at ? at.id : null, pageSize)) || []).map(
        metadataFromJson,
      );
      if (page.length === 0) break;
      for (const meta of page) {
        if (collected.length < max && entryMatchesFilters(meta, f)) collected.push(meta);
      }
      const last = page[page.length - 1];
      at = { receiptOrder: last.receiptOrder, id: last.id };
      if (page.length < pageSize) break;
    }
    if (collected.length === 0) return { entries: [], nextCursor: cursor === undefined ? null : cursor, hasMore: false };
    const last = collected[collected.length - 1];
    const ahead = ((await this.backend.scanMetadataJson(last.receiptOrder, last.id, SCAN_LOOKAHEAD)) || []).map(
      metadataFromJson,
    );
    return {
      entries: collected,
      nextCursor: { receiptOrder: last.receiptOrder, id: last.id },
      hasMore: ahead.some((meta) => entryMatchesFilters(meta, f)),
    };
  }

  async scanDoc(cursor, max, filters) {
    const from = scanCursor(cursor);
    const sorted = (await this.docMetadata(filters.docId)).sort(compareByReceipt);
    const after = from ? sorted.filter((meta) => compareByReceipt(meta, from) > 0) : sorted;
    const matching = after.filter((meta) => entryMatchesFilters(meta, filters));
    const entries = matching.slice(0, max);
    const last = entries[entries.length - 1];
    return {
      entries,
      nextCursor: last ? { receiptOrder: last.receiptOrder, id: last.id } : cursor === undefined ? null : cursor,
      hasMore: matching.length > entries.length,
    };
  }

  async getIdBloomSummary() {
    await this.ready;
    return createIdBloomSummary((await this.backend.getAllIds()) || []);
  }

  async getStoreHead() {
    await this.ready;
    return { epoch: this.storeEpoch, maxReceiptOrder: this.nextReceiptOrder - 1 };
  }

  async planDocumentMaterialization(docId, options) {
    await this.ready;
    return computeDocumentMaterializationPlan(docId, await this.docMetadata(docId), options);
  }

  async planDocumentMaterializationBatch(docIds, options) {
    await this.ready;
    const byDoc = new Map();
    for (const meta of await this.allMetadata()) {
      if (!byDoc.has(meta.docId)) byDoc.set(meta.docId, []);
      byDoc.get(meta.docId).push(meta);
    }
    return { plans: docIds.map((docId) => computeDocumentMaterializationPlan(docId, byDoc.get(docId) || [], options)) };
  }

  async resolveDependencies(startId, options) {
    await this.ready;
    return resolveDependencyIds((id) => this.metadataOf(id), startId, options);
  }

  async planAttachmentReadByWalkingMetadata(lastChunkId, attachmentSize, range) {
    await this.ready;
    return planAttachmentRead((id) => this.metadataOf(id), lastChunkId, attachmentSize, range);
  }

  async applyWitnessReceipts(receipts) {
    await this.ready;
    await this.backend.transaction(async (tx) => {
      for (const receipt of receipts || []) {
        if (!receipt || receipt.receivedAt === undefined || receipt.receivedAt === null) continue;
        const id = receipt.entryId !== undefined ? receipt.entryId : receipt.id;
        const meta = await this.metadataOf(id, tx);
        if (!meta) continue;
        if (meta.receivedAt === receipt.receivedAt && meta.receivedByPublicKey === receipt.receivedByPublicKey) continue;
        meta.receivedAt = receipt.receivedAt;
        meta.receivedByPublicKey = receipt.receivedByPublicKey;
        meta.receivedDateSignature = receipt.receivedDateSignature;
        meta.receiptScheme = receipt.receiptScheme;
        meta.receiptOrder = this.nextReceiptOrder;
        this.nextReceiptOrder += 1;
        await tx.updateEntryMeta(meta.id, metadataToJson(meta), meta.receiptOrder);
      }
      await this.storeCounters(tx);
    });
  }

  async purgeDocHistory(docId) {
    await this.ready;
    await this.backend.transaction(async (tx) => {
      const ids = (await this.docMetadata(docId, tx)).map((meta) => meta.id);
      await tx.deleteEntries(ids);
    });
  }

  async deleteEntriesForAttachment(docId, attachmentId) {
    await this.ready;
    const prefix = `${docId}_a_${attachmentId}_`;
    const ids = (await this.docMetadata(docId))
      .filter((meta) => meta.entryType === "attachment_chunk" && (meta.attachmentId === attachmentId || String(meta.id).startsWith(prefix)))
      .map((meta) => meta.id);
    if (ids.length === 0) return 0;
    return this.backend.transaction((tx) => tx.deleteEntries(ids));
  }

  async deleteEntriesById(ids) {
    await this.ready;
    return this.backend.transaction((tx) => tx.deleteEntries(ids || []));
  }

  async clearAllLocalData() {
    await this.ready;
    await this.backend.clearAll();
    this.nextReceiptOrder = 1;
    this.storeEpoch = randomUuid();
    await this.storeCounters(this.backend);
  }

  async awaitIndexReady() {
    return { phase: "ready", indexingEnabled: this.indexingEnabled, progress01: 1 };
  }
}

class SqliteContentAddressedStoreFactory {
  constructor(createBackend) {
    this.createBackend = createBackend;
  }

  createStore(dbId, options) {
    return {
      docStore: new SqliteContentAddressedStore(dbId, "docs", this.createBackend(dbId, "docs"), options),
      attachmentStore: new SqliteContentAddressedStore(dbId, "attachments", this.createBackend(dbId, "attachments"), options),
    };
  }
}
