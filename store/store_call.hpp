// The body of the command `store_call`: one store frame in, one store frame out. Registry
// operations ("open", "list", "reset", "deleteAll", "deleteStores") are served against the
// registry; every other op addresses the open store named by the header's `store`.
//
// The command wrapper (application core) fetches `StoreRegistry` under the key `stores`, turns
// the body into bytes, runs `store_call_body` on the blocking pool and answers with the reply's
// Base64 text, or rejects with the error text.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "base/store_frame.hpp"
#include "store/store_registry.hpp"
#include "store/store_request.hpp"

namespace quelt::store {

using frame::Json;

// Decodes the request frame and serves it. Thread-safe; blocks on the database. The frame's
// bytes are taken over (the payload is used where it lies).
Result<Bytes> store_call_body(const StoreRegistryHandle &registry, Bytes request);
Result<Bytes> store_call_body(const StoreRegistryHandle &registry,
                              std::span<const std::uint8_t> request);

// Serves a decoded request.
Result<Bytes> run_store_call(StoreRegistry &registry, StoreRequest request);

// A reply with this header and no payload.
Bytes header_reply(const Json &header);
// A reply whose header is the count.
Bytes count_reply(std::uint64_t count);
// The "list" entries: {scope, dbId, kind, bytes} per row, bytes being the sizes of the
// database file and its "-wal" and "-shm" side files (missing files count 0).
Json list_store_sizes(const StoreRegistry &registry, const std::vector<RegistryRow> &rows);

}  // namespace quelt::store
