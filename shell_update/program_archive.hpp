// Unpacking a release artifact: a gzip-compressed tar archive of the program folder's content
// (`quelt-desktop`, `quelt-mcp`, the shipped web build ...). Only folders and regular files are
// taken; every name must stay inside the target (relative, no "..", no empty or "." part except a
// leading "./"); links, devices and any other kind of entry refuse the whole archive. Sizes and
// the number of entries are bounded.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace quelt::shell_update {

struct ArchiveLimits {
  std::uint64_t total_bytes = std::uint64_t{2} << 30;  // of all files together
  std::uint64_t entries = 100000;
};

// Unpacks `archive` into the existing, empty folder `target`. Files keep their owner's
// execute permission (mode 0755 or 0644); folders get 0755. Fails with
// "the update archive is damaged: <reason>" or "the update archive is refused: <reason>";
// what was written before a failure stays for the caller to remove.
Status unpack_program_archive(ByteView archive, const std::filesystem::path &target,
                              const ArchiveLimits &limits = {});

}  // namespace quelt::shell_update
