// The log file: `quelt-desktop.log` in the folder `logs` of the local data folder. At start a
// file larger than 5,000,000 bytes is moved to `quelt-desktop.old.log` (replacing it) and a new
// one begins; the file is then opened for appending and stays open for the life of the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_identity.hpp"

namespace quelt::log {

using quelt::kAppIdentifier;
inline constexpr std::string_view kLogFileName = "quelt-desktop.log";
inline constexpr std::string_view kOldLogFileName = "quelt-desktop.old.log";
// A file larger than this is rotated at start; one of exactly this size is not.
inline constexpr std::uintmax_t kLogRotateBytes = 5'000'000;

// Looks up an environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
EnvLookup process_environment();

// The log folder: `$LOCALAPPDATA/<identifier>/logs` when LOCALAPPDATA is set (and not empty),
// else `$XDG_DATA_HOME` (default `$HOME/.local/share`) joined the same way. None when no base
// folder can be formed.
std::optional<std::filesystem::path> log_folder(const EnvLookup &env);

// Creates the folder with its parents, rotates an oversized log file and opens the log file
// for appending. Gives the open file descriptor, or none when the folder or the file cannot be
// made (a failed size query or rename is passed over).
std::optional<int> open_log_file(const std::filesystem::path &folder);

}  // namespace quelt::log
