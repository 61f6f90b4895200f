// Special files planted where a program expects its own small files (a FIFO, a socket, a link to
// a FIFO, a link at a temporary file's name), and a watchdog for code that might wait on them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace quelt::testing_support {

enum class Special { fifo, socket, link_to_fifo };

inline const char *special_name(Special kind) {
  switch (kind) {
    case Special::fifo:
      return "a FIFO";
    case Special::socket:
      return "a socket";
    case Special::link_to_fifo:
      return "a link to a FIFO";
  }
  return "?";
}

inline constexpr Special kAllSpecials[] = {Special::fifo, Special::socket, Special::link_to_fifo};

// Makes `path` a special file of the kind. A link's FIFO is made at `path` + ".fifo-target".
// Returns the FIFOs made (the ones a blocked open would wait on).
inline std::vector<std::filesystem::path> plant_special(Special kind,
                                                        const std::filesystem::path &path) {
  std::vector<std::filesystem::path> fifos;
  std::filesystem::create_directories(path.parent_path());
  switch (kind) {
    case Special::fifo:
      EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path << ": " << std::strerror(errno);
      fifos.push_back(path);
      break;
    case Special::socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      EXPECT_LT(path.native().size(), sizeof address.sun_path) << path;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0)
          << path << ": " << std::strerror(errno);
      ::close(fd);  // the socket file stays
      break;
    }
    case Special::link_to_fifo: {
      std::filesystem::path target = path;
      target += ".fifo-target";
      EXPECT_EQ(::mkfifo(target.c_str(), 0600), 0) << target << ": " << std::strerror(errno);
      std::filesystem::create_symlink(target, path);
      fifos.push_back(target);
      break;
    }
  }
  return fifos;
}

// The kind of what stands at a path, its last link not followed; 0 when nothing does.
inline mode_t kind_at(const std::filesystem::path &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Runs `work` on its own thread and waits up to `limit` for it. When the limit passes, each FIFO
// is opened for reading and writing (which lets an open waiting on it at either end go on)
// until the work returns, and the test fails naming the FIFO wait.
inline void expect_no_wait(const std::function<void()> &work,
                           const std::vector<std::filesystem::path> &fifos, const std::string &what,
                           std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(limit) == std::future_status::ready) return done.get();
  ADD_FAILURE() << what << ": still waiting after " << limit.count() << " s (blocked on a FIFO?)";
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    for (const auto &fifo : fifos) {
      int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  done.get();
}

}  // namespace quelt::testing_support
