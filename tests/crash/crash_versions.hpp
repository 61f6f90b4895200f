// What the crash writer writes, version by version, and how a test tells which complete version
// a file holds after the writer was killed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quelt::crash_testing {

// A store batch: this many entries, each with its own content, and the batch number in the
// store's meta under kLastBatchKey, all in one write.
inline constexpr std::size_t kBatchEntries = 16;
inline constexpr const char *kLastBatchKey = "lastBatch";

// "b<n>-<i>": the id (and content hash) of entry i of batch n.
std::string batch_entry_id(std::uint64_t n, std::size_t i);
// A few kilobytes that name the entry, so that a commit takes a while.
std::string batch_content(std::uint64_t n, std::size_t i);

// Writes version n of the small file of that kind into the folder the way the shell does;
// an empty function for an unknown kind.
using FileWriter = std::function<Status(std::uint64_t)>;
FileWriter file_writer(std::string_view kind, const std::filesystem::path &folder);

// The version the file holds, read the way the shell reads it. Fails when the file is missing,
// cannot be read as its kind, or is not exactly one of the versions written.
Result<std::uint64_t> file_version(std::string_view kind, const std::filesystem::path &folder);

}  // namespace quelt::crash_testing
