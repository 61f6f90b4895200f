#include "agent/config_file_replace.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "agent/client_config_file.hpp"
#include "base/file_io.hpp"

namespace quelt::agent {

namespace fs = std::filesystem;

namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinkHops = 40;

// The file a path stands for: the path itself, or the end of its chain of symbolic links.
Result<fs::path> link_target(fs::path path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return make_error(os_error_text(errno));
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    fs::path next = fs::read_symlink(path, ec);
    if (ec) return make_error(os_error_text(ec.value()));
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return make_error(os_error_text(ELOOP));
}

// Copies the user's file to the backup path unless a backup is there already.
Status keep_original(const fs::path &file, const fs::path &backup, mode_t mode) {
  struct stat st {};
  if (::lstat(backup.c_str(), &st) == 0) return {};
  if (errno != ENOENT) return make_error(os_error_text(errno));
  QUELT_TRY(original, read_client_config(file));
  if (!original) return make_error(os_error_text(ENOENT));
  return write_new_file_synced(backup, original->data(), original->size(), mode);
}

}  // namespace

fs::path config_backup_path(const fs::path &path) {
  return fs::path(path.native() + ".before-quelt");
}

Status replace_config_file(const fs::path &path, std::string_view bytes,
                           std::string_view temp_suffix) {
  QUELT_TRY(target, link_target(path));
  std::optional<mode_t> mode;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      return make_error(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    mode = st.st_mode & 07777;
    QUELT_CHECK(keep_original(target, config_backup_path(path), *mode));
  } else if (errno == ENOENT) {
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    if (ec) return make_error(os_error_text(ec.value()));
  } else {
    return make_error(os_error_text(errno));
  }

  // A temporary file left by an earlier failed run is replaced, never written through (when it
  // cannot be removed, creating the new one fails and says why).
  fs::path temp(target.native() + std::string(temp_suffix));
  ::unlink(temp.c_str());
  if (Status written = write_new_file_synced(temp, bytes.data(), bytes.size(), mode);
      !written.ok()) {
    ::unlink(temp.c_str());
    return written;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return make_error(os_error_text(err));
  }
  sync_folder(target.parent_path());
  return {};
}

}  // namespace quelt::agent
