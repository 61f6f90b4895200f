#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quelt::platform {

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::shared_ptr<InstanceLock>> lock_data_folder(const std::filesystem::path &folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::path file = folder / "quelt-desktop.lock";
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return Error{file.string() + ": " + std::strerror(errno) + " (os error " +
                 std::to_string(errno) + ")"};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Error{"another Quelt shell is running on " + folder.string()};
    return Error{file.string() + ": " + std::strerror(err) + " (os error " + std::to_string(err) +
                 ")"};
  }
  return std::make_shared<InstanceLock>(fd);
}

}  // namespace quelt::platform
