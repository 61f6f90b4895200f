// Replacing an agent client's configuration file with new bytes, keeping the user's original.
//
// - The user's file is copied to `<path>.before-quelt` only when no such copy exists yet, so a
//   later add never overwrites the original with an earlier rewrite of ours.
// - The new bytes go to a temporary file beside the file, are flushed to disk and renamed over
//   the file in one step: a client never reads a half-written file, and a failure leaves the
//   file as it was (the temporary file is removed).
// - The file keeps its permission bits; when the path is a symbolic link, the link stays and
//   the file it points to is replaced.
// - A missing file is created, with its missing parent folders.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace quelt::agent {

// The backup beside a configuration file: "<path>.before-quelt".
std::filesystem::path config_backup_path(const std::filesystem::path &path);

// Replaces the file at `path` as above; `temp_suffix` names the temporary file
// ("<file><temp_suffix>" beside the file written). Fails with the system's error text.
Status replace_config_file(const std::filesystem::path &path, std::string_view bytes,
                           std::string_view temp_suffix = ".quelt-tmp");

}  // namespace quelt::agent
