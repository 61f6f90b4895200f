#include "base/file_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.hpp"

namespace quelt {

std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::strerror(err), err);
}

Result<std::vector<std::uint8_t>> read_fd_limited(int fd, std::size_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return make_error(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return make_error(os_error_text(EISDIR));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > limit)
      return make_error(fmt::format("file is larger than {} bytes", limit));
    bytes.insert(bytes.end(), buf, buf + n);
  }
  return bytes;
}

Result<FileRead> read_file_limited(const std::filesystem::path &path, std::size_t limit) {
  FileRead out;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) {
      out.missing = true;
      return out;
    }
    return make_error(os_error_text(errno));
  }
  auto bytes = read_fd_limited(fd.get(), limit);
  if (!bytes) return std::move(bytes).take_error();
  out.bytes = std::move(*bytes);
  return out;
}

Status write_file_synced(const std::filesystem::path &path, const void *data, std::size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return make_error(os_error_text(errno));
  const auto *p = static_cast<const std::uint8_t *>(data);
  std::size_t left = size;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return make_error(os_error_text(err));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return make_error(os_error_text(err));
  }
  if (::close(fd) != 0) return make_error(os_error_text(errno));
  return {};
}

Status replace_file_synced(const std::filesystem::path &path, std::string_view text,
                           unsigned mode) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                     static_cast<mode_t>(mode)));
  if (!fd.valid()) return make_error(os_error_text(errno));
  // A file left by an earlier attempt keeps its mode through O_TRUNC.
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return make_error(os_error_text(errno));
  const char *p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return make_error(os_error_text(errno));
  if (::close(fd.release()) != 0) return make_error(os_error_text(errno));
  if (::rename(temporary.c_str(), path.c_str()) != 0) return make_error(os_error_text(errno));
  sync_folder(path.parent_path());
  return {};
}

void sync_folder(const std::filesystem::path &folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) (void)::fsync(fd.get());
}

bool is_existing_file(const std::filesystem::path &path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace quelt
