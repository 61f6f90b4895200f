// Small file helpers with the system's own error texts: the one reader and the one writer of the
// files the shell keeps (settings, registries, state, verified manifests, its log).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace quelt {

// The system's description of an errno value, e.g. "Permission denied (os error 13)".
std::string os_error_text(int err);

// Whether a symbolic link in the last place of a path is followed. A file the shell writes
// itself is never read through a link (`refuse`): a link planted there could point at a FIFO, a
// device or another user's file. Files the shell only reads and does not own (the program's
// shipped files, another program's configuration, the user's desktop settings) may be links.
enum class LastLink { refuse, follow };

// Opens an existing regular file without ever waiting: the open does not block on a FIFO or a
// device, and anything but a regular file is refused with "not a regular file (a FIFO)" and the
// like (a link in the last place, with `refuse`: "(a symbolic link)"). `flags` adds to
// O_CLOEXEC|O_NONBLOCK|O_NOCTTY (O_NONBLOCK is cleared again on the regular file); with O_CREAT
// the file is made with `mode` when missing. A missing file is os_error_text(ENOENT).
Result<UniqueFd> open_regular_file(const std::filesystem::path &path, int flags, LastLink last_link,
                                   unsigned mode = 0644);

// Reads a whole regular file of at most `limit` bytes, opened as open_regular_file does.
// `missing` is set when the file does not exist (and only then). A larger file is an error, and
// so is anything but a regular file.
struct FileRead {
  std::vector<std::uint8_t> bytes;
  bool missing = false;
};
Result<FileRead> read_file_limited(const std::filesystem::path &path, std::size_t limit,
                                   LastLink last_link = LastLink::refuse);

// Reads an open file to its end, at most `limit` bytes (more is an error; a folder too).
Result<std::vector<std::uint8_t>> read_fd_limited(int fd, std::size_t limit);

// Creates a file that must not exist yet (O_CREAT|O_EXCL|O_NOFOLLOW: nothing in its place is
// written through or truncated), writes the bytes and flushes them to disk. With `exact_mode`
// the file gets exactly those permission bits; without, 0644 less the umask. A file that is
// there already is os_error_text(EEXIST).
Status write_new_file_synced(const std::filesystem::path &path, const void *data, std::size_t size,
                             std::optional<unsigned> exact_mode = std::nullopt);

// The temporary file that replace_file_synced writes before the move: "<path>.tmp".
std::filesystem::path replacement_path(const std::filesystem::path &path);

// The first step of replace_file_synced, for callers with work between the steps: writes the
// text to replacement_path(path) afresh. Whatever stands at that name (a file left by a killed
// writer, a planted link or FIFO) is removed first, never written through; the file is then
// created with O_EXCL|O_NOFOLLOW, so something planted again in between is removed again (a few
// times, then the save fails), never followed. A folder at that name fails the save.
Status write_replacement(const std::filesystem::path &path, std::string_view text, unsigned mode);

// The second step: moves replacement_path(path) over the file and flushes the folder.
Status move_replacement(const std::filesystem::path &path);

// Replaces a file whole: write_replacement, then move_replacement. A process killed at any
// moment leaves the old file or the new one, never a part of either. The folder must exist. The
// error is the system's error text.
Status replace_file_synced(const std::filesystem::path &path, std::string_view text,
                           unsigned mode = 0644);

// Flushes a folder's entries (a rename) to disk. A failure changes nothing a caller could act
// on, so it is not reported.
void sync_folder(const std::filesystem::path &folder);

// True when the path is an existing regular file (links followed; any error counts as no).
bool is_existing_file(const std::filesystem::path &path);

}  // namespace quelt
