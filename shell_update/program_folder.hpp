// Replacing the program folder with the content of a verified release artifact. The new content
// is unpacked into a folder beside the program folder, its programs, its list of entries and its
// version are checked, and the two folders change places in one step (renameat2 with
// RENAME_EXCHANGE), so that the program folder is complete at every moment; the old content is
// then removed. Any failure before the exchange removes what was unpacked and leaves the program
// folder as it was.
//
// Only a folder that is the program's own is replaced: it holds the list of entries that every
// release archive carries (kProgramMarker) and nothing but the entries listed there. A program
// unpacked among other files (a bin or downloads folder) is never swapped out, since removing
// the old content would take the user's files with it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace quelt::shell_update {

inline constexpr const char *kShellProgram = "quelt-desktop";
inline constexpr const char *kRelayProgram = "quelt-mcp";

// The names that a marker's text lists (one a line, a final line break optional); fails when a
// line is empty, is "." or "..", holds a '/' or a control character, or names the marker itself.
Result<std::vector<std::string>> read_marker_text(std::string_view text);

// Whether `folder` is a program folder of this program: its marker is a regular file that reads
// as a list, and every entry of the folder is the marker or listed in it.
bool is_program_folder(const std::filesystem::path &folder);

// Whether the user may replace `program_folder`: it is a program folder of this program, and it
// and the folder around it are writable.
bool program_folder_replaceable(const std::filesystem::path &program_folder);

// Whether `found`, the version an archive carries, may be installed as the release announced
// with `announced` over the running `running` one: it must equal the announced version and be
// newer than the running one.
Status check_archive_version(std::string_view found, std::string_view announced,
                             std::string_view running);

// Puts the archive's content in place of `program_folder`'s. The new content must hold both
// programs as regular executable files, a marker that lists its entries, and the version
// `announced`, newer than `running`.
Status replace_program_folder(const std::filesystem::path &program_folder, ByteView archive,
                              std::string_view announced, std::string_view running);

}  // namespace quelt::shell_update
