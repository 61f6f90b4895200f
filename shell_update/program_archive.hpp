// Unpacking a release artifact: a gzip-compressed tar archive of the program folder's content
// (`quelt-desktop`, `quelt-mcp`, the shipped web build ...), which also carries its own version
// (kVersionFile) and the list of its top-level entries (kProgramMarker). Only folders and regular
// files are taken; every name must stay inside the target (relative, no "..", no empty or "." part
// except a leading "./"); links, devices and any other kind of entry refuse the whole archive.
// Sizes and the number of entries are bounded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace quelt::shell_update {

// The file at the top of a program folder that lists the folder's entries (one name a line,
// itself not included): a folder holding it and nothing but those entries is the program's own.
inline constexpr const char *kProgramMarker = ".quelt-program";
// The file at the top of a release archive that holds the release's version text.
inline constexpr const char *kVersionFile = ".quelt-version";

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

// The version text that the archive's kVersionFile holds (white space around it left out),
// read without unpacking anything. Fails with "the update archive is damaged: <reason>", or
// "the update archive carries no version" when there is no such file or it holds no semantic
// version.
Result<std::string> read_archive_version(ByteView archive);

// The version text of a version file's bytes; nothing when they hold no semantic version.
std::optional<std::string> version_of_text(std::string_view bytes);

}  // namespace quelt::shell_update
