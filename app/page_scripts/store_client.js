// The store client of the page: `storeTransport` and `storeAdmin` of the native-shell object.

function storeCall(head, parts) {
  return frameCall("store_call", head, parts);
}

// Starts the store layer: sends "reset" at once and answers {storeTransport, storeAdmin,
// pendingRequests}. callStore(head, parts) sends one `store_call` frame.
function createStoreLayer(callStore) {
  const reset = callStore({ op: "reset" });
  reset.catch(() => {});
  const backends = new Map();
  const sent = new Map();
  const offered = new Map();
  const pending = new Map();
  let nextRequestId = 1;

  function backendFor(scope, dbId, kind) {
    const key = JSON.stringify([scope, dbId, kind]);
    let backend = backends.get(key);
    if (!backend) {
      backend = createNativeStoreBackend(scope, dbId, kind, callStore, () => reset);
      backends.set(key, backend);
    }
    return backend;
  }

  const buffers = {
    take(blobId) {
      const bytes = sent.get(blobId);
      sent.delete(blobId);
      return bytes;
    },
    offer(blobId, bytes) {
      offered.set(blobId, bytes);
    },
  };

  function newServer() {
    return new StoreRpcServer(
      (scope) => new SqliteContentAddressedStoreFactory((dbId, kind) => backendFor(scope, dbId, kind)),
      buffers,
    );
  }
  let server = newServer();

  const storeTransport = {
    async call(request) {
      const id = nextRequestId;
      nextRequestId += 1;
      const target = (request && request.target) || {};
      pending.set(id, { method: request && request.method, dbId: target.dbId, kind: target.kind, since: Date.now() });
      try {
        return await server.handle(request);
      } finally {
        pending.delete(id);
      }
    },
    async sendBytes(blobId, bytes) {
      sent.set(blobId, asBytes(bytes));
    },
    async receiveBytes(blobId) {
      if (!offered.has(blobId)) throw new Error(`Store RPC: no bytes offered under ${blobId}`);
      const bytes = offered.get(blobId);
      offered.delete(blobId);
      return bytes;
    },
  };

  function forgetBackends(keep) {
    for (const key of [...backends.keys()]) {
      if (!keep(JSON.parse(key))) backends.delete(key);
    }
    server = newServer();
  }

  const storeAdmin = {
    async list() {
      return (await callStore({ op: "list" })).header;
    },
    async deleteStores(selector) {
      const { scope, dbId } = selector || {};
      if (typeof scope !== "string" || scope === "") throw new Error("deleteStores needs a scope");
      const head = { op: "deleteStores", scope };
      if (dbId !== undefined && dbId !== null) head.dbId = dbId;
      try {
        return (await callStore(head)).header;
      } finally {
        // Also after a failure part of the stores may be gone: make every store anew.
        const all = dbId === undefined || dbId === null;
        forgetBackends(([s, d]) => !(s === scope && (all || d === dbId)));
      }
    },
    async deleteAll() {
      try {
        return (await callStore({ op: "deleteAll" })).header;
      } finally {
        forgetBackends(() => false);
      }
    },
  };

  function pendingRequests() {
    const now = Date.now();
    return [...pending.values()].map((p) => ({ method: p.method, dbId: p.dbId, kind: p.kind, since: p.since, ms: now - p.since }));
  }

  return { storeTransport, storeAdmin, pendingRequests };
}
