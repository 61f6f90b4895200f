// The operations that the page addresses to one open store.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "store/sqlite_connection.hpp"
#include "store/store_request.hpp"

namespace quelt::store {

// Id lists are looked up at most this many at a time.
inline constexpr std::size_t kIdChunk = 500;

// Runs one per-store operation on the store's connection (the caller holds the store's lock) and
// returns the reply frame's bytes, or the error text for the page. An op name that matches none
// (exactly, with case) fails with "store call: unknown op <op>".
Result<Bytes> run_store_op(Connection &conn, std::string_view op, const StoreRequest &request);

// Deletes the listed entries, lowering their content's reference count and removing content at
// zero or below; returns the number of entries that existed. Runs in the caller's transaction.
Result<std::uint64_t> delete_entries(Connection &conn, const std::vector<std::string_view> &ids);

}  // namespace quelt::store
