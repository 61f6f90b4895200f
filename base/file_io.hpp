// Small file helpers with the system's own error texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quelt {

// The system's description of an errno value, e.g. "Permission denied (os error 13)".
std::string os_error_text(int err);

// Reads a whole file of at most `limit` bytes. `missing` is set when the file does not exist
// (and only then). A larger file is an error.
struct FileRead {
  std::vector<std::uint8_t> bytes;
  bool missing = false;
};
Result<FileRead> read_file_limited(const std::filesystem::path &path, std::size_t limit);

// Reads an open file to its end, at most `limit` bytes (more is an error; a folder too).
Result<std::vector<std::uint8_t>> read_fd_limited(int fd, std::size_t limit);

// Writes bytes to a file (created or truncated) and flushes them to disk.
Status write_file_synced(const std::filesystem::path &path, const void *data, std::size_t size);

// Replaces a file whole: the text goes to "<path>.tmp" (created with `mode`, never through a
// link, flushed to disk), which is renamed over the file; then the folder is flushed. A process
// killed at any moment leaves the old file or the new one, never a part of either. The folder
// must exist. The error is the system's error text.
Status replace_file_synced(const std::filesystem::path &path, std::string_view text,
                           unsigned mode = 0644);

// Flushes a folder's entries (a rename) to disk. A failure changes nothing a caller could act
// on, so it is not reported.
void sync_folder(const std::filesystem::path &folder);

// True when the path is an existing regular file (links followed; any error counts as no).
bool is_existing_file(const std::filesystem::path &path);

}  // namespace quelt
