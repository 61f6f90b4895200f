// Replacing the program folder with the content of a verified release artifact. The new content
// is unpacked into a folder beside the program folder, its programs are checked, and the two
// folders change places in one step (renameat2 with RENAME_EXCHANGE), so that the program
// folder is complete at every moment; the old content is then removed. Any failure before the
// exchange removes what was unpacked and leaves the program folder as it was.
#pragma once

#include <filesystem>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace quelt::shell_update {

inline constexpr const char *kShellProgram = "quelt-desktop";
inline constexpr const char *kRelayProgram = "quelt-mcp";

// Whether the user may replace `program_folder`: it and the folder around it are writable.
bool program_folder_replaceable(const std::filesystem::path &program_folder);

// Puts the archive's content in place of `program_folder`'s. The new content must hold both
// programs as regular executable files.
Status replace_program_folder(const std::filesystem::path &program_folder, ByteView archive);

}  // namespace quelt::shell_update
