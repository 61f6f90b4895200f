// One shell per data folder: a lock file in the local data folder, held (flock) for the
// process's life. A second shell on the same folder finds it taken.
#pragma once

#include <filesystem>
#include <memory>

#include "base/result.hpp"

namespace quelt::platform {

class InstanceLock {
 public:
  explicit InstanceLock(int fd) : fd_(fd) {}
  ~InstanceLock();
  InstanceLock(const InstanceLock &) = delete;
  InstanceLock &operator=(const InstanceLock &) = delete;

 private:
  int fd_;
};

// Takes the lock file "<folder>/quelt-desktop.lock" (the folder is created when missing).
// "another Quelt shell is running on <folder>" when another process holds it.
Result<std::shared_ptr<InstanceLock>> lock_data_folder(const std::filesystem::path &folder);

}  // namespace quelt::platform
