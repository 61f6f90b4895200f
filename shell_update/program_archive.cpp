/*
 * Reads a gzip-compressed tar archive from memory with libarchive, either to find the version it
 * carries or to unpack it into a folder. Both ways open it with open_archive and check names with
 * name_parts; unpacking then sends each entry on to make_folders and write_file, under limits on
 * entries and unpacked bytes. The first error ends the work and leaves in place what was already
 * written. Files are only ever created new, so the target must not already hold files of the same
 * names.
 */
#include "shell_update/program_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "manifest/semantic_version.hpp"

namespace quelt::shell_update {

namespace {

Error damaged(const std::string &reason) {
  return make_error("the update archive is damaged: " + reason);
}
Error refused(const std::string &reason) {
  return make_error("the update archive is refused: " + reason);
}

struct ArchiveFree {
  void operator()(archive *a) const { archive_read_free(a); }
};

// The name's parts when it stays inside the target; empty for the top folder itself.
Result<std::vector<std::string>> name_parts(std::string_view name) {
  if (name.starts_with("./")) name.remove_prefix(2);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  std::vector<std::string> parts;
  // No parts means the target itself, as for the entry "./" that many tar archives begin with.
  if (name.empty() || name == ".") return parts;
  if (name.front() == '/') return refused("absolute name " + std::string(name));
  const std::string whole(name);
  while (true) {
    auto slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    // "a//b", "a/./b" and "a/../b" all end here, while "./a/b/" gives "a" and "b".
    if (part.empty() || part == "." || part == "..")
      return refused("name leaves the folder: " + whole);
    for (char c : part)
      if (static_cast<unsigned char>(c) < 0x20) return refused("control character in a name");
    parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

Status make_folders(const std::filesystem::path &target, const std::vector<std::string> &parts,
                    std::size_t count) {
  std::filesystem::path path = target;
  for (std::size_t i = 0; i < count; ++i) {
    path /= parts[i];
    // An existing folder is normal, since many entries share parents. mkdir reports EEXIST for a
    // file or link as well, so lstat, which does not follow links, has to tell them apart.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
      return make_error("cannot create " + path.string() + ": " + std::strerror(errno));
    struct stat st;
    // Only folders made here can stand in the way, never a link; still, refuse anything else.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return refused("a file and a folder share the name " + path.string());
  }
  return {};
}

Status write_file(archive *a, const std::filesystem::path &path, mode_t mode, std::uint64_t &total,
                  const ArchiveLimits &limits) {
  // O_EXCL makes a second entry of the same name fail instead of overwriting the first, and does
  // not follow a link at that path.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST) return refused("a name is given twice: " + path.string());
    return make_error("cannot create " + path.string() + ": " + std::strerror(errno));
  }
  Status status;
  char buffer[64 * 1024];
  for (;;) {
    la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      status = damaged(archive_error_string(a) ? archive_error_string(a) : "unreadable data");
      break;
    }
    total += static_cast<std::uint64_t>(n);
    // The count covers unpacked bytes of the whole archive, not just this file, and is checked
    // before writing. A small archive that expands enormously therefore stops here, with no more
    // than total_bytes written.
    if (total > limits.total_bytes) {
      status = refused("larger than allowed");
      break;
    }
    for (la_ssize_t done = 0; done < n;) {
      ssize_t w = ::write(fd, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        status = make_error("cannot write " + path.string() + ": " + std::strerror(errno));
        break;
      }
      done += w;
    }
    if (!status.ok()) break;
  }
  // Reached on failure too, so the descriptor is closed on each path. Some file systems report a
  // failed write only at close; an earlier error is kept, as it is nearer the cause.
  if (::close(fd) != 0 && status.ok())
    status = make_error("cannot write " + path.string() + ": " + std::strerror(errno));
  return status;
}

// A reader of the gzip-compressed tar archive in `bytes`.
Result<std::unique_ptr<archive, ArchiveFree>> open_archive(ByteView bytes) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) return damaged("cannot be read");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  // libarchive reads straight from this memory without copying it, so the bytes must outlive the
  // returned reader.
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return damaged(archive_error_string(a.get()) ? archive_error_string(a.get()) : "unreadable");
  // The tar reader would also take an uncompressed archive, because libarchive needs no filter for
  // one; this check insists on gzip.
  if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) return refused("not gzip-compressed");
  return a;
}

}  // namespace

std::optional<std::string> version_of_text(std::string_view bytes) {
  std::string_view text = bytes;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // " 1.2.0\n" gives "1.2.0"; text that is blank or no semantic version gives nothing.
  if (text.empty() || !manifest::SemanticVersion::parse(text).ok()) return std::nullopt;
  return std::string(text);
}

Result<std::string> read_archive_version(ByteView archive_bytes) {
  QUELT_TRY(opened, open_archive(archive_bytes));
  archive *a = opened.get();
  const Error none = make_error("the update archive carries no version");
  for (;;) {
    archive_entry *entry = nullptr;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return none;
    if (r != ARCHIVE_OK)
      return damaged(archive_error_string(a) ? archive_error_string(a) : "bad entry");
    const char *name = archive_entry_pathname(entry);
    auto parts = name ? name_parts(name) : Result<std::vector<std::string>>(refused("no name"));
    // An unacceptable name is skipped here, not refused, because nothing is written; unpacking
    // does the refusing. Going on to the next header passes over the entry's unread data.
    if (!parts.ok() || parts->size() != 1 || (*parts)[0] != kVersionFile) continue;
    if (archive_entry_filetype(entry) != AE_IFREG) return none;
    char buffer[256];
    std::string text;
    for (;;) {
      la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
      if (n < 0) return damaged(archive_error_string(a) ? archive_error_string(a) : "unreadable");
      if (n == 0) break;
      // The text may fill 256 bytes exactly; with 200 already held, a further 57 would make 257
      // and count as no version.
      if (text.size() + static_cast<std::size_t>(n) > sizeof buffer) return none;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    auto version = version_of_text(text);
    if (!version) return none;
    return *version;
  }
}

Status unpack_program_archive(ByteView archive_bytes, const std::filesystem::path &target,
                              const ArchiveLimits &limits) {
  QUELT_TRY(opened, open_archive(archive_bytes));
  auto &a = opened;

  std::uint64_t total = 0, entries = 0;
  for (;;) {
    archive_entry *entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK)
      return damaged(archive_error_string(a.get()) ? archive_error_string(a.get()) : "bad entry");
    // Folders count too: with a limit of 3, the fourth entry of whatever type is refused.
    if (++entries > limits.entries) return refused("too many entries");
    const char *name = archive_entry_pathname(entry);
    if (!name) return refused("an entry without a name");
    QUELT_TRY(parts, name_parts(name));
    // Must come before the type check: a hard link in a tar archive can show up as a regular file.
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry))
      return refused("links are not allowed: " + std::string(name));
    auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
      QUELT_CHECK(make_folders(target, parts, parts.size()));
    } else if (type == AE_IFREG) {
      if (parts.empty()) return refused("a file without a name");
      // An archive need not list folders before their files: for "a/b/c" this makes "a" and "a/b".
      QUELT_CHECK(make_folders(target, parts, parts.size() - 1));
      std::filesystem::path path = target;
      for (const auto &part : parts) path /= part;
      // Only the owner's execute bit is taken over: 0700 becomes 0755 and 0600 becomes 0644, and
      // set-user-ID bits are dropped. The umask may narrow the result further.
      mode_t mode = (archive_entry_perm(entry) & S_IXUSR) ? 0755 : 0644;
      QUELT_CHECK(write_file(a.get(), path, mode, total, limits));
    } else {
      return refused("not a file or folder: " + std::string(name));
    }
  }
  return {};
}

}  // namespace quelt::shell_update
