/*
 * Turns an exclusive flock on a lock file into an object: the open descriptor passes to an
 * InstanceLock, whose destructor closes it and so gives the lock up.
 */
#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_io.hpp"

namespace quelt::platform {

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::shared_ptr<InstanceLock>> lock_data_folder(const std::filesystem::path &folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::path file = folder / "quelt-desktop.lock";
  auto opened = open_regular_file(file, O_RDWR | O_CREAT, LastLink::refuse, 0600);
  if (!opened.ok()) return make_error(file.string() + ": " + opened.error());
  int fd = opened->release();
  // LOCK_NB makes a taken lock fail at once with EWOULDBLOCK instead of waiting for its holder.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK)
      return make_error("another Quelt shell is running on " + folder.string());
    return make_error(file.string() + ": " + std::strerror(err) + " (os error " +
                      std::to_string(err) + ")");
  }
  return std::make_shared<InstanceLock>(fd);
}

}  // namespace quelt::platform
