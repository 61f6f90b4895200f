#include "base/file_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quelt {

namespace {

// A planted file can come back between the removal and the creation; after this many rounds
// the save fails instead of racing on.
constexpr int kReplacementAttempts = 3;

const char *kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "an unknown kind of file";
}

std::string not_regular(mode_t mode) {
  return fmt::format("not a regular file ({})", kind_of(mode));
}

struct Opened {
  UniqueFd fd;
  std::uint64_t size = 0;
  int err = 0;          // the open's errno when it failed
  std::string problem;  // the error text when it failed
};

Opened open_regular(const std::filesystem::path &path, int flags, LastLink last_link,
                    unsigned mode) {
  Opened out;
  const bool follow = last_link == LastLink::follow;
  // O_NONBLOCK: opening a FIFO or a device must not wait for a peer; it is refused below.
  const int all = flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
  out.fd.reset(::open(path.c_str(), all, static_cast<mode_t>(mode)));
  struct stat st {};
  if (!out.fd.valid()) {
    out.err = errno;
    // ELOOP (a link under O_NOFOLLOW), ENXIO (a socket, or a FIFO without a reader) and the
    // like say less than the kind of file that stands there.
    const int looked = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    out.problem = out.err != ENOENT && looked == 0 && !S_ISREG(st.st_mode) ? not_regular(st.st_mode)
                                                                           : os_error_text(out.err);
    return out;
  }
  if (::fstat(out.fd.get(), &st) != 0) {
    out.err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    out.err = EINVAL;
    out.problem = not_regular(st.st_mode);
  } else if (const int fl = ::fcntl(out.fd.get(), F_GETFL);
             fl < 0 || ::fcntl(out.fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) {
    out.err = errno;
  }
  if (out.err != 0) {
    if (out.problem.empty()) out.problem = os_error_text(out.err);
    out.fd.reset();
    return out;
  }
  out.size = static_cast<std::uint64_t>(st.st_size);
  return out;
}

std::string larger_than(std::size_t limit) {
  return fmt::format("file is larger than {} bytes", limit);
}

// write_new_file_synced with the errno of a failure (0 on success).
int create_synced(const std::filesystem::path &path, const void *data, std::size_t size,
                  std::optional<unsigned> exact_mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     static_cast<mode_t>(exact_mode.value_or(0644))));
  if (!fd.valid()) return errno;
  const auto *p = static_cast<const std::uint8_t *>(data);
  std::size_t left = size;
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The umask narrowed the mode at creation.
  if (exact_mode && ::fchmod(fd.get(), static_cast<mode_t>(*exact_mode)) != 0) return errno;
  if (::fsync(fd.get()) != 0) return errno;
  if (::close(fd.release()) != 0) return errno;
  return 0;
}

}  // namespace

std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::strerror(err), err);
}

Result<UniqueFd> open_regular_file(const std::filesystem::path &path, int flags, LastLink last_link,
                                   unsigned mode) {
  Opened opened = open_regular(path, flags, last_link, mode);
  if (!opened.fd.valid()) return make_error(std::move(opened.problem));
  return std::move(opened.fd);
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
    if (bytes.size() + static_cast<std::size_t>(n) > limit) return make_error(larger_than(limit));
    bytes.insert(bytes.end(), buf, buf + n);
  }
  return bytes;
}

Result<FileRead> read_file_limited(const std::filesystem::path &path, std::size_t limit,
                                   LastLink last_link) {
  FileRead out;
  Opened opened = open_regular(path, O_RDONLY, last_link, 0);
  if (!opened.fd.valid()) {
    if (opened.err == ENOENT) {
      out.missing = true;
      return out;
    }
    return make_error(std::move(opened.problem));
  }
  // Refused before reading; the read itself stays bounded for a file that grows meanwhile.
  if (opened.size > limit) return make_error(larger_than(limit));
  QUELT_TRY(bytes, read_fd_limited(opened.fd.get(), limit));
  out.bytes = std::move(bytes);
  return out;
}

Status write_new_file_synced(const std::filesystem::path &path, const void *data, std::size_t size,
                             std::optional<unsigned> exact_mode) {
  if (const int err = create_synced(path, data, size, exact_mode); err != 0)
    return make_error(os_error_text(err));
  return {};
}

std::filesystem::path replacement_path(const std::filesystem::path &path) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  return temporary;
}

Status write_replacement(const std::filesystem::path &path, std::string_view text, unsigned mode) {
  const std::filesystem::path temporary = replacement_path(path);
  int err = 0;
  for (int attempt = 0; attempt < kReplacementAttempts; ++attempt) {
    // unlink removes a link itself, never its target. What cannot be removed (a folder of that
    // name: "Is a directory") ends the save with the reason.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
      return make_error(os_error_text(errno));
    err = create_synced(temporary, text.data(), text.size(), mode);
    if (err != EEXIST) break;
  }
  if (err != 0) return make_error(os_error_text(err));
  return {};
}

Status move_replacement(const std::filesystem::path &path) {
  if (::rename(replacement_path(path).c_str(), path.c_str()) != 0)
    return make_error(os_error_text(errno));
  sync_folder(path.parent_path());
  return {};
}

Status replace_file_synced(const std::filesystem::path &path, std::string_view text,
                           unsigned mode) {
  QUELT_CHECK(write_replacement(path, text, mode));
  return move_replacement(path);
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
