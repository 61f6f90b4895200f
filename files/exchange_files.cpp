#include "files/exchange_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/collections.hpp"
#include "base/file_io.hpp"
#include "base/url/utf8.hpp"
#include "files/beneath.hpp"
#include "files/control_text.hpp"
#include "files/exchange_folders.hpp"

namespace quelt::files {

namespace {

constexpr size_t kMaxSegments = 4;

std::string lossy_utf8(const std::string &name) {
  return url::utf8_encode(url::utf8_decode(name));
}

std::uint64_t modified_ms(const struct stat &st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

ExchangeEntry entry_of(std::string path, const struct stat &st, bool by_quelt) {
  return ExchangeEntry{std::move(path), static_cast<std::uint64_t>(st.st_size), modified_ms(st),
                       by_quelt};
}

std::string joined(const std::vector<std::string> &segments) {
  std::string out;
  for (const auto &s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

Error leads_out() {
  return make_error("The path leads out of the exchange folder.");
}

Result<UniqueFd> open_exchange_root(const std::filesystem::path &folder) {
  auto root = open_root(folder.native());
  if (!root.ok()) return make_error(os_error_text(root.err));
  return std::move(root.value);
}

// Walks the segments beneath the exchange folder. A path that leads out through a link but names
// nothing there is missing (ENOENT), as for a path inside. A link that climbs above the folder
// and comes back into it is judged by where it ends: the real path of the item (of its folder, when
// the last link is not to be followed) is taken and, when it lies inside, walked again from the
// folder; that second walk meets no link unless one is swapped in, which it judges again.
FsResult<Beneath> walk_exchange(int root_fd, const std::filesystem::path &folder,
                                const std::vector<std::string> &segments, bool follow_last) {
  auto item = walk_beneath(root_fd, segments, {.follow_last = follow_last});
  if (item.err != EXDEV) return item;
  // An item that does not exist is missing wherever a link on the way points: only the
  // existence of the path is asked, nothing outside is opened, read or changed.
  std::filesystem::path whole = folder;
  for (const auto &segment : segments) whole /= segment;
  struct stat st {};
  if ((follow_last ? ::stat(whole.c_str(), &st) : ::lstat(whole.c_str(), &st)) != 0)
    return {Beneath{}, ENOENT};
  std::filesystem::path full = folder;
  for (size_t i = 0; i + (follow_last ? 0 : 1) < segments.size(); ++i) full /= segments[i];
  auto real = canonical_folder(full);
  if (!real.ok()) return item;
  std::filesystem::path inside = real->lexically_relative(folder);
  if (inside.empty() || *inside.begin() == "..") return item;
  std::vector<std::string> again;
  for (const auto &part : inside) again.push_back(part.native());
  if (!follow_last) again.push_back(segments.back());
  return walk_beneath(root_fd, again, {.follow_last = follow_last});
}

// The files of one output folder, appended as quelt-out/<id>/<name>.
int list_output_folder(int out_fd, const std::string &id, std::vector<ExchangeEntry> &entries) {
  auto folder = open_subfolder(out_fd, id);
  if (!folder.ok()) return folder.err;
  std::string prefix = std::string(kOutputFolder) + "/" + lossy_utf8(id) + "/";
  return for_each_entry(folder.value.get(), [&](const std::string &name, const struct stat &st) {
    if (S_ISREG(st.st_mode)) entries.push_back(entry_of(prefix + lossy_utf8(name), st, true));
    return 0;
  });
}

}  // namespace

Result<std::vector<std::string>> check_exchange_path(std::string_view path) {
  if (!path.empty() && (path.front() == '/' || path.front() == '\\'))
    return make_error("Use a path relative to the exchange folder.");
  std::vector<std::string> segments = split_path_segments(path);
  if (segments.empty()) return make_error("The path is empty.");
  if (segments.size() > kMaxSegments) return make_error("The path is nested too deeply.");
  for (const auto &segment : segments) {
    if (segment == "." || segment == ".." || segment.find(':') != std::string::npos ||
        has_control_character(segment))
      return make_error("Invalid path segment \"" + segment + "\".");
  }
  return segments;
}

Result<std::vector<ExchangeEntry>> list_exchange_folder(const std::filesystem::path &folder) {
  QUELT_TRY(root, open_exchange_root(folder));
  const int root_fd = root.get();
  std::vector<ExchangeEntry> entries;
  int err = for_each_entry(root_fd, [&](const std::string &name, const struct stat &st) {
    if (S_ISREG(st.st_mode)) {
      entries.push_back(entry_of(lossy_utf8(name), st, false));
    } else if (S_ISDIR(st.st_mode) && name == kOutputFolder) {
      auto out = open_subfolder(root_fd, name);
      if (!out.ok()) return out.err;
      const int out_fd = out.value.get();
      return for_each_entry(out_fd, [&](const std::string &id, const struct stat &id_st) {
        return S_ISDIR(id_st.st_mode) ? list_output_folder(out_fd, id, entries) : 0;
      });
    }
    return 0;
  });
  if (err != 0) return make_error(os_error_text(err));
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto &a, const auto &b) { return a.modified_ms > b.modified_ms; });
  return entries;
}

Result<ExchangeFile> read_exchange_file(const std::filesystem::path &folder,
                                        std::string_view path) {
  QUELT_TRY(segments, check_exchange_path(path));
  QUELT_TRY(root, open_exchange_root(folder));
  const std::string missing = "There is no \"" + joined(segments) + "\" in the exchange folder.";
  const std::string not_a_file = "\"" + std::string(path) + "\" is not a file.";

  auto item = walk_exchange(root.get(), folder, segments, true);
  if (item.err == EXDEV) return leads_out();
  if (!item.ok()) return make_error(missing);
  auto st = stat_at(item.value);
  if (!st.ok()) return make_error(missing);
  if (!S_ISREG(st.value.st_mode)) return make_error(not_a_file);
  if (static_cast<std::uint64_t>(st.value.st_size) > kMaxExchangeReadBytes)
    return make_error("\"" + std::string(path) + "\" is larger than 50 MB.");

  auto file = open_regular_for_reading(item.value);
  if (file.err == EISDIR || file.err == EINVAL || file.err == ELOOP) return make_error(not_a_file);
  if (!file.ok()) return make_error(os_error_text(file.err));
  // Read what is there now, up to one byte past the limit to see a file that grew meanwhile.
  Bytes bytes;
  bytes.resize(static_cast<size_t>(st.value.st_size));
  size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (bytes.size() > kMaxExchangeReadBytes) break;
      bytes.resize(std::min<size_t>(bytes.size() + 65536, kMaxExchangeReadBytes + 1));
    }
    ssize_t n = ::read(file.value.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  if (have > kMaxExchangeReadBytes)
    return make_error("\"" + std::string(path) + "\" is larger than 50 MB.");
  bytes.resize(have);
  return ExchangeFile{segments.back(), std::move(bytes)};
}

Status write_exchange_file(const std::filesystem::path &folder, std::string_view path,
                           ByteView bytes) {
  QUELT_TRY(segments, check_exchange_path(path));
  if (segments.size() != 3 || segments[0] != kOutputFolder)
    return make_error(std::string("Quelt writes only below ") + kOutputFolder + "/<id>/.");
  QUELT_TRY(root, open_exchange_root(folder));

  // quelt-out and the output folder: plain folders only, made one at a time when missing.
  UniqueFd dir = std::move(root);
  for (size_t i = 0; i < 2; ++i) {
    const std::string &name = segments[i];
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (::mkdirat(dir.get(), name.c_str(), 0755) != 0) return make_error(os_error_text(errno));
    } else if (!S_ISDIR(st.st_mode)) {
      return make_error("\"" + name + "\" is not a plain folder.");
    }
    auto next = open_subfolder(dir.get(), name);
    if (next.err == ELOOP || next.err == ENOTDIR)
      return make_error("\"" + name + "\" is not a plain folder.");
    if (!next.ok()) return make_error(os_error_text(next.err));
    dir = std::move(next.value);
  }

  int fd = ::openat(dir.get(), segments[2].c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return make_error(os_error_text(errno));
  UniqueFd file(fd);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(file.release()) != 0) return make_error(os_error_text(errno));
  return Status();
}

Status remove_exchange_output(const std::filesystem::path &folder, std::string_view path) {
  QUELT_TRY(segments, check_exchange_path(path));
  if (segments.size() != 2 || segments[0] != kOutputFolder)
    return make_error(std::string("Quelt removes only ") + kOutputFolder + "/<id> folders.");
  QUELT_TRY(root, open_exchange_root(folder));

  auto item = walk_exchange(root.get(), folder, segments, false);
  if (item.err == EXDEV) return leads_out();
  // Attributes that cannot be read count as a missing folder: nothing to remove.
  if (!item.ok()) return Status();
  auto st = stat_at(item.value);
  if (!st.ok() || !S_ISDIR(st.value.st_mode)) return Status();
  if (int err = remove_tree_at(item.value.dir.get(), item.value.name); err != 0)
    return make_error(walk_error_text(err));
  return Status();
}

}  // namespace quelt::files
