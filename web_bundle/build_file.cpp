#include "web_bundle/build_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/file_io.hpp"

namespace quelt::web_bundle {

namespace {

// Failures that mean "nothing servable there" rather than a fault of the disk.
bool is_absent(int err) {
  return err == ENOENT || err == ELOOP || err == ENOTDIR || err == ENAMETOOLONG;
}

}  // namespace

Result<OpenEntry> open_beneath(int folder_fd, std::span<const std::string> parts) {
  OpenEntry out;
  UniqueFd current(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return make_error(os_error_text(errno));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // O_NONBLOCK: opening a FIFO planted in the folder must not wait for a writer.
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    UniqueFd next(::openat(current.get(), parts[i].c_str(), flags));
    if (!next.valid()) {
      if (is_absent(errno)) return out;
      return make_error(os_error_text(errno));
    }
    current = std::move(next);
  }
  struct stat st {};
  if (::fstat(current.get(), &st) != 0) return make_error(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) {
    out.kind = EntryKind::folder;
  } else if (S_ISREG(st.st_mode)) {
    out.kind = EntryKind::file;
  } else {
    return out;
  }
  out.fd = std::move(current);
  return out;
}

}  // namespace quelt::web_bundle
