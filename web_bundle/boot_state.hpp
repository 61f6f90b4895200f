// The boot-state file "quelt-state.json": the web-bundle subsystem's memory across starts (the
// data's minimum build, the last good build, the build being tried, failed builds and the time
// of the last update check). Every read and write happens under the Ota lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace quelt::web_bundle {

struct PendingBoot {
  std::uint64_t buildNumber = 0;
  std::uint32_t attempts = 0;
  bool operator==(const PendingBoot &) const = default;
};

struct BootState {
  std::uint64_t minWebBuild = 0;
  std::uint64_t lastGoodBuild = 0;
  std::optional<PendingBoot> pendingBoot;
  std::vector<std::uint64_t> failedBuilds;
  double lastCheckAt = 0;
  bool operator==(const BootState &) const = default;
};

// Reads the record from JSON bytes (object or array form, members in any order, unknown
// members skipped, repeats and wrong types refused). The error text names the fault.
Result<BootState> parse_boot_state(std::span<const std::uint8_t> bytes);

// The file's exact text: pretty JSON, two-space indent, all five members, no final newline.
std::string serialize_boot_state(const BootState &state);

// Appends the "lastCheckAt" member (separator, indent, key, value) to a pretty object being
// written: the shortest text that reads back to the same double, with ".0" on whole numbers;
// a value that is not finite is written as null.
void write_last_check_at(std::string &out, double last_check_at);

// What reading the file found. Only a missing file means the empty state may be written over
// it; a file that exists but cannot be read or parsed is `unusable` and must be kept, so that
// the data's minimum and the failed builds in it are not lost to a transient fault.
struct BootStateRead {
  BootState state;                      // the file's state, or the empty state
  std::optional<std::string> unusable;  // why an existing file could not be used
};
BootStateRead read_boot_state(const std::filesystem::path &path);

// Writes the state: creates the parent folders, writes "<name>.json.tmp" beside the file,
// flushes it to disk and renames it over the file. The error is the system's description.
Status write_boot_state(const std::filesystem::path &path, const BootState &state);

}  // namespace quelt::web_bundle
