// The program to start once the shell has ended: set by an installation that replaced the
// program folder, taken by the program's run after its event loop has ended and its browser is
// gone, so that the new shell never meets the old one's browser or files.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "base/guarded.hpp"

namespace quelt::shell_update {

class RestartRequest {
 public:
  void set(std::filesystem::path program) { *program_.lock() = std::move(program); }
  std::optional<std::filesystem::path> take() {
    return std::exchange(*program_.lock(), std::nullopt);
  }

 private:
  Guarded<std::optional<std::filesystem::path>> program_{LockRank::kShellUpdateRestart};
};

}  // namespace quelt::shell_update
