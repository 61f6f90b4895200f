// Queries about processes on Linux, through /proc and the peer credentials of Unix sockets:
// a process's executable, its parent and start time, one of its environment variables.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quelt::platform {

// The process and user at the other end of a connected Unix socket.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};
Result<PeerCredentials> socket_peer_credentials(int fd);

// The executable of a process as the system reports it (/proc/<pid>/exe); an error text when it
// cannot be read (no such process, another user's process, a kernel thread).
Result<std::filesystem::path> process_image_path(pid_t pid);

// From /proc/<pid>/stat: the parent's id and the start time in clock ticks since boot.
struct ProcessStat {
  pid_t parent = 0;
  std::uint64_t start_ticks = 0;
};
std::optional<ProcessStat> process_stat(pid_t pid);
// The same fields read from the text of a stat file.
std::optional<ProcessStat> parse_process_stat(std::string_view text);

// The value of one environment variable of a process (/proc/<pid>/environ); nothing when it is
// not set or cannot be read.
std::optional<std::string> process_environment_value(pid_t pid, std::string_view name);

// The process's table of mounts (/proc/<pid>/mountinfo, at most 4 MiB); empty when unreadable.
std::string process_mount_table(pid_t pid);

// The canonical form of a path (absolute, links followed); nothing when it does not exist.
std::optional<std::filesystem::path> canonical_form(const std::filesystem::path &path);

// Paths compared component by component (doubled and trailing separators do not count).
bool same_path(const std::filesystem::path &a, const std::filesystem::path &b);

}  // namespace quelt::platform
