/*
 * Answers questions about other processes from /proc and from socket credentials, and compares
 * paths. The /proc queries refuse ids of 0 or less before building a path. Those that need file
 * contents share read_small_file, which gives an empty string for a file it cannot open, so a
 * vanished process shows up as empty text or as nothing. process_stat leaves the parsing to
 * parse_process_stat, which works on text alone and needs no live process.
 */
#include "platform/process_info.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace quelt::platform {

namespace fs = std::filesystem;

namespace {

// The limit is tested before each 4096-byte block, so it is exact for multiples of 4096, as the
// callers here pass.
std::string read_small_file(const fs::path &path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string out;
  char buf[4096];
  // The last, short block sets the stream's fail state but still has a gcount above 0, so its
  // bytes are kept; the following read yields 0 and ends the loop.
  while (out.size() < limit && in.read(buf, sizeof buf).gcount() > 0)
    out.append(buf, static_cast<size_t>(in.gcount()));
  return out;
}

fs::path proc_path(pid_t pid, const char *leaf) {
  return fs::path("/proc") / std::to_string(pid) / leaf;
}

// The components of a path that count: empty and "." names dropped.
std::vector<std::string> components(const fs::path &path) {
  std::vector<std::string> out;
  for (const auto &part : path) {
    std::string s = part.string();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

}  // namespace

Result<PeerCredentials> socket_peer_credentials(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return make_error(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) +
                      ")");
  return PeerCredentials{cred.pid, cred.uid};
}

Result<fs::path> process_image_path(pid_t pid) {
  if (pid <= 0) return make_error("no such process");
  std::error_code ec;
  // Reads the link text without resolving it. For an executable that has been removed, Linux
  // appends " (deleted)" to that text.
  fs::path exe = fs::read_symlink(proc_path(pid, "exe"), ec);
  if (ec) return make_error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return exe;
}

std::optional<ProcessStat> parse_process_stat(std::string_view text) {
  // "<pid> (<comm>) <state> <ppid> ... <starttime: field 22> ..."; the name may hold spaces and
  // parentheses, so the fields are counted from the last ")".
  auto close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // For "7 (a) b) S 1 ..." the rest starts after the second ")", so S is the first field.
  std::string_view rest = text.substr(close + 1);
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < rest.size() && fields.size() < 20) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    size_t j = i;
    while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
    if (j > i) fields.push_back(rest.substr(i, j - i));
    // Steps over the separator. At the end of the text this goes past the size, which both loop
    // conditions allow for.
    i = j + 1;
  }
  // fields[0] is field 3 (state), fields[1] field 4 (ppid), fields[19] field 22 (starttime).
  if (fields.size() < 20) return std::nullopt;
  auto number = [](std::string_view s) -> std::optional<std::uint64_t> {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
      // A sign is refused as well, so a negative number makes the whole parse give nothing.
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
  };
  auto parent = number(fields[1]);
  auto start = number(fields[19]);
  if (!parent || !start) return std::nullopt;
  return ProcessStat{static_cast<pid_t>(*parent), *start};
}

std::optional<ProcessStat> process_stat(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  return parse_process_stat(read_small_file(proc_path(pid, "stat"), 4096));
}

std::optional<std::string> process_environment_value(pid_t pid, std::string_view name) {
  if (pid <= 0) return std::nullopt;
  std::string all = read_small_file(proc_path(pid, "environ"), 1 << 20);
  size_t i = 0;
  while (i < all.size()) {
    size_t end = all.find('\0', i);
    // The last entry may lack its closing NUL; it then runs to the end of the text.
    if (end == std::string::npos) end = all.size();
    std::string_view entry(all.data() + i, end - i);
    // The '=' must follow the name directly, so a search for "PATH" does not match "PATHEXT=x".
    // The first match wins.
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
        entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
    i = end + 1;
  }
  return std::nullopt;
}

std::string process_mount_table(pid_t pid) {
  if (pid <= 0) return {};
  return read_small_file(proc_path(pid, "mountinfo"), 4 << 20);
}

std::optional<fs::path> canonical_form(const fs::path &path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

bool same_path(const fs::path &a, const fs::path &b) {
  // Compares names only, without touching the disk: "/a//b/" equals "/a/./b", but ".." is kept as
  // a name, so "/a/../b" differs from "/b".
  return a.is_absolute() == b.is_absolute() && components(a) == components(b);
}

}  // namespace quelt::platform
