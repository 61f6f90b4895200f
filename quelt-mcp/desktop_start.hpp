// Finding the shell beside quelt-mcp when it is not running: "Quelt", else "quelt-desktop", in
// quelt-mcp's own folder.
#pragma once

#include <array>
#include <filesystem>

#include "base/result.hpp"

namespace quelt::mcp {

inline constexpr std::array<const char *, 2> kDesktopProgramNames{"Quelt", "quelt-desktop"};

// The first name in `folder` that is a file (links followed; a folder, a broken link or a path
// that cannot be looked at does not count). Fails with "Quelt Desktop is not running and was
// not found next to quelt-mcp in <folder>".
Result<std::filesystem::path> find_desktop_program(const std::filesystem::path &folder);

}  // namespace quelt::mcp
