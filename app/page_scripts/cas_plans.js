// Planning algorithms of the content-addressed store: document materialization, dependency
// resolution, attachment reads, the id bloom summary and scan filters. Pure functions over
// entry metadata (loaders are passed in).

const DOC_CHANGE_TYPES = new Set(["doc_create", "doc_change", "doc_delete", "doc_undelete"]);

function dependencyIdsOf(meta) {
  return Array.isArray(meta && meta.dependencyIds) ? meta.dependencyIds : [];
}

function sortedTexts(ids) {
  return [...ids].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

// The ids in dependency order: an id comes after the ids in the set that it depends on; ties
// go by text order. With a cycle, all ids in text order.
function topologicalByDependencies(ids, changes) {
  const set = new Set(ids);
  const byId = new Map(changes.map((c) => [c.id, c]));
  const waiting = new Map();
  const dependents = new Map();
  for (const id of set) {
    const deps = new Set(dependencyIdsOf(byId.get(id)).filter((d) => set.has(d)));
    waiting.set(id, deps.size);
    for (const dep of deps) {
      if (!dependents.has(dep)) dependents.set(dep, []);
      dependents.get(dep).push(id);
    }
  }
  let ready = sortedTexts([...set].filter((id) => waiting.get(id) === 0));
  const out = [];
  while (ready.length > 0) {
    const id = ready.shift();
    out.push(id);
    for (const dependent of dependents.get(id) || []) {
      const left = waiting.get(dependent) - 1;
      waiting.set(dependent, left);
      if (left === 0) ready.push(dependent);
    }
    ready = sortedTexts(ready);
  }
  return out.length === set.size ? out : sortedTexts(set);
}

function computeDocumentMaterializationPlan(docId, entries, options) {
  const withDiagnostics = Boolean(options && options.includeDiagnostics);
  const changes = entries.filter((e) => DOC_CHANGE_TYPES.has(e.entryType));
  const snapshots = entries.filter((e) => e.entryType === "doc_snapshot");

  if (changes.length === 0) {
    let latest = null;
    for (const snapshot of snapshots) {
      if (latest === null || snapshot.createdAt > latest.createdAt) latest = snapshot;
    }
    const plan = { docId, snapshotEntryId: latest ? latest.id : null, entryIdsToApply: [] };
    if (withDiagnostics) {
      plan.diagnostics = { headEntryIds: [], coveredLatestEntryCount: 0, uncoveredLatestEntryCount: 0 };
    }
    return plan;
  }

  const changeById = new Map(changes.map((c) => [c.id, c]));
  const dependedOn = new Set();
  for (const change of changes) {
    for (const dep of dependencyIdsOf(change)) {
      if (dep !== change.id && changeById.has(dep)) dependedOn.add(dep);
    }
  }
  const heads = changes.filter((c) => !dependedOn.has(c.id)).map((c) => c.id);

  const latest = new Set();
  const queue = [...heads];
  while (queue.length > 0) {
    const id = queue.shift();
    if (latest.has(id) || !changeById.has(id)) continue;
    latest.add(id);
    for (const dep of dependencyIdsOf(changeById.get(id))) if (!latest.has(dep)) queue.push(dep);
  }

  const snapshotById = new Map(snapshots.map((s) => [s.id, s]));
  function snapshotStart(snapshot) {
    const heads = snapshot.snapshotHeadEntryIds;
    return Array.isArray(heads) && heads.length > 0 ? heads : dependencyIdsOf(snapshot);
  }
  function coveredBy(snapshot) {
    const covered = new Set();
    const expanded = new Set([snapshot.id]);
    const stack = [...snapshotStart(snapshot)];
    while (stack.length > 0) {
      const id = stack.pop();
      if (changeById.has(id)) {
        if (covered.has(id)) continue;
        covered.add(id);
        stack.push(...dependencyIdsOf(changeById.get(id)));
      } else if (snapshotById.has(id) && !expanded.has(id)) {
        expanded.add(id);
        stack.push(...snapshotStart(snapshotById.get(id)));
      }
    }
    return covered;
  }

  let chosen = null;
  let chosenCovered = new Set();
  let chosenCount = -1;
  for (const snapshot of snapshots) {
    const covered = coveredBy(snapshot);
    let count = 0;
    for (const id of latest) if (covered.has(id)) count += 1;
    if (chosen === null || count > chosenCount || (count === chosenCount && snapshot.createdAt > chosen.createdAt)) {
      chosen = snapshot;
      chosenCovered = covered;
      chosenCount = count;
    }
  }

  const toApply = [...latest].filter((id) => !chosenCovered.has(id));
  const plan = {
    docId,
    snapshotEntryId: chosen ? chosen.id : null,
    entryIdsToApply: topologicalByDependencies(toApply, changes),
  };
  if (withDiagnostics) {
    plan.diagnostics = {
      headEntryIds: heads,
      coveredLatestEntryCount: chosen ? chosenCount : 0,
      uncoveredLatestEntryCount: toApply.length,
    };
  }
  return plan;
}

class MissingDependencyError extends Error {
  constructor(startId, missingId, referencedBy, depth, resolvedCount) {
    super(
      referencedBy === null || referencedBy === undefined
        ? `Missing dependency: start entry ${missingId} is not in the store`
        : `Missing dependency: entry ${missingId} (referenced by ${referencedBy}, ${depth} hop(s) from ${startId}, ${resolvedCount} entries resolved before it) is not in the store`,
    );
    this.name = "MissingDependencyError";
    this.startId = startId;
    this.missingId = missingId;
    this.referencedBy = referencedBy === undefined ? null : referencedBy;
    this.depth = depth;
    this.resolvedCount = resolvedCount;
  }
}

// Breadth-first walk from startId through dependencyIds; loadMeta(id) -> metadata or null.
async function resolveDependencyIds(loadMeta, startId, options) {
  const opts = options || {};
  const includeStart = opts.includeStart !== false;
  const maxDepth = typeof opts.maxDepth === "number" ? opts.maxDepth : null;
  const stopAt = opts.stopAtEntryType === undefined ? null : opts.stopAtEntryType;
  const queue = [{ id: startId, depth: 0, referencedBy: null }];
  const visited = new Set();
  const collected = [];
  while (queue.length > 0) {
    const item = queue.shift();
    if (visited.has(item.id)) continue;
    visited.add(item.id);
    if (maxDepth !== null && item.depth > maxDepth) continue;
    const meta = await loadMeta(item.id);
    if (!meta) {
      throw new MissingDependencyError(startId, item.id, item.referencedBy, item.depth, collected.length);
    }
    const isStart = item.depth === 0 && item.id === startId;
    if (stopAt !== null && meta.entryType === stopAt && !isStart) {
      collected.push(item.id);
      continue;
    }
    if (!isStart || includeStart) collected.push(item.id);
    for (const dep of dependencyIdsOf(meta)) {
      if (!visited.has(dep)) queue.push({ id: dep, depth: item.depth + 1, referencedBy: item.id });
    }
  }
  return collected.reverse();
}

// Chunks of an attachment form a chain from the last chunk back to the first.
async function planAttachmentRead(loadMeta, lastChunkId, attachmentSize, range) {
  const startByte = range && range.startByte !== undefined && range.startByte !== null ? range.startByte : 0;
  const endByte =
    range && range.endByteExclusive !== undefined && range.endByteExclusive !== null ? range.endByteExclusive : attachmentSize;
  if (startByte < 0 || endByte < startByte) throw new Error(`Invalid byte range: [${startByte}, ${endByte})`);
  if (endByte > attachmentSize) throw new Error(`End byte ${endByte} exceeds attachment size ${attachmentSize}`);
  const plan = { attachmentSize, startByte, endByteExclusive: endByte, chunkPlans: [], offsetInFirstChunk: 0 };
  if (endByte === startByte) return plan;

  let position = attachmentSize;
  let chunkId = lastChunkId;
  const chunks = [];
  while (chunkId !== null && chunkId !== undefined && chunkId !== "" && position > startByte) {
    const meta = await loadMeta(chunkId);
    if (!meta) {
      throw new Error(
        `Attachment chunk ${chunkId} not found in store. The document metadata exists, but the attachment payload may not be synced locally yet.`,
      );
    }
    if (meta.entryType !== "attachment_chunk") throw new Error(`Entry ${chunkId} is not an attachment chunk`);
    const deps = dependencyIdsOf(meta);
    if (deps.length > 1) throw new Error(`Attachment chunk ${chunkId} has unexpected dependency fanout`);
    const size = meta.originalSize;
    if (!(typeof size === "number" && size > 0)) throw new Error(`Attachment chunk ${chunkId} has invalid originalSize ${size}`);
    const chunkStart = position - size;
    if (chunkStart < 0) throw new Error(`Attachment chunk ${chunkId} exceeds declared attachment size ${attachmentSize}`);
    if (chunkStart < endByte && position > startByte) {
      chunks.push({ id: chunkId, startByte: chunkStart, endByteExclusive: position, originalSize: size });
    }
    chunkId = deps.length === 1 ? deps[0] : null;
    position = chunkStart;
  }
  if (position > startByte) {
    throw new Error(`Attachment chunk chain ended before covering declared attachment size ${attachmentSize}`);
  }
  chunks.reverse();
  if (chunks.length === 0) {
    throw new Error(`Attachment chunk plan for range [${startByte}, ${endByte}) produced no chunks`);
  }
  plan.chunkPlans = chunks;
  plan.offsetInFirstChunk = startByte - chunks[0].startByte;
  return plan;
}

const BLOOM_SALT = "wextaldb-bloom-v1";

function fnv1a32(text) {
  let h = 2166136261;
  for (let i = 0; i < text.length; i += 1) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

function djb2(text) {
  let h = 5381;
  for (let i = 0; i < text.length; i += 1) h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  return h >>> 0;
}

function createIdBloomSummary(ids) {
  const n = ids.length;
  let bitCount = 64;
  let hashCount = 2;
  if (n > 0) {
    bitCount = Math.max(64, Math.ceil((-n * Math.log(0.01)) / (Math.LN2 * Math.LN2)));
    hashCount = Math.max(1, Math.round((bitCount / n) * Math.LN2));
  }
  const bits = new Uint8Array(Math.ceil(bitCount / 8));
  // h1 + i*h2 stays far below 2^53 (h1, h2 < 2^32, i < 64), so plain numbers are exact.
  for (const id of ids) {
    const h1 = fnv1a32(`${BLOOM_SALT}:${id}`);
    const h2 = djb2(`${id}:${BLOOM_SALT}`) || 1;
    for (let i = 0; i < hashCount; i += 1) {
      const p = (h1 + i * h2) % bitCount;
      bits[Math.floor(p / 8)] |= 1 << p % 8;
    }
  }
  return { version: "bloom-v1", totalIds: n, bitCount, hashCount, salt: BLOOM_SALT, bitsetBase64: bytesToBase64(bits) };
}

function entryMatchesFilters(meta, filters) {
  const f = filters || {};
  if (f.docId !== undefined && f.docId !== null && meta.docId !== f.docId) return false;
  if (Array.isArray(f.entryTypes) && f.entryTypes.length > 0 && !f.entryTypes.includes(meta.entryType)) return false;
  if (f.creationDateFrom !== undefined && f.creationDateFrom !== null && !(meta.createdAt >= f.creationDateFrom)) return false;
  if (f.creationDateUntil !== undefined && f.creationDateUntil !== null && !(meta.createdAt < f.creationDateUntil)) return false;
  return true;
}

// A cursor with both parts, or null (from the start).
function scanCursor(cursor) {
  if (!cursor || cursor.receiptOrder === null || cursor.receiptOrder === undefined) return null;
  if (cursor.id === null || cursor.id === undefined) return null;
  return cursor;
}

function compareByReceipt(a, b) {
  const ra = a.receiptOrder || 0;
  const rb = b.receiptOrder || 0;
  if (ra !== rb) return ra < rb ? -1 : 1;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}
