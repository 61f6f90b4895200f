// Portable mode: a regular file `PORTABLE.txt` (links followed; its content never read) in the
// folder of the running executable turns self-installation off. Asked afresh at each call.
#pragma once

#include <filesystem>

namespace quelt::shell_update {

inline constexpr const char *kPortableMarker = "PORTABLE.txt";

// Whether `program_folder` holds the marker as a regular file (a folder of that name does not
// count; any failure answers false).
bool is_portable_folder(const std::filesystem::path &program_folder);

// is_portable_folder of the running executable's folder; false when it cannot be found.
bool is_portable();

}  // namespace quelt::shell_update
