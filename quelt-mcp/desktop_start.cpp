/*
 * Tries the known program names in order and returns the first that exists and is not a directory,
 * so "Quelt" wins when both are there.
 */
#include "quelt-mcp/desktop_start.hpp"

#include <sys/stat.h>

namespace quelt::mcp {

Result<std::filesystem::path> find_desktop_program(const std::filesystem::path &folder) {
  for (const char *name : kDesktopProgramNames) {
    std::filesystem::path candidate = folder / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return candidate;
  }
  return make_error("Quelt Desktop is not running and was not found next to quelt-mcp in " +
                    folder.string());
}

}  // namespace quelt::mcp
