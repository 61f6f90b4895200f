// The per-process open-file limit bounds how many stores can stay open (each keeps its database,
// write-ahead log and shared-memory index open).
#pragma once

#include <cstdint>

namespace quelt::store {

// Raises the soft RLIMIT_NOFILE to the hard limit and logs the result. Returns the soft limit in
// force afterwards (0 when it cannot be read).
std::uint64_t raise_open_file_limit();

}  // namespace quelt::store
