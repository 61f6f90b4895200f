// The program to start once the shell has ended: set by an installation that replaced the
// program folder, taken by the program's run after its event loop has ended and its browser is
// gone, so that the new shell never meets the old one's browser or files.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

namespace quelt::shell_update {

class RestartRequest {
 public:
  void set(std::filesystem::path program) {
    std::lock_guard lock(mutex_);
    program_ = std::move(program);
  }
  std::optional<std::filesystem::path> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(program_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<std::filesystem::path> program_;
};

}  // namespace quelt::shell_update
