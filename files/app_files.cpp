/*
 * Serves file requests inside one folder of the app, one frame in and one frame out.
 * run_app_files_call ends idle uploads, picks the operation, and checks the path with
 * sanitize_app_path before a helper walks its segments down from the folder. An upload goes
 * through create, its writes, and then finish or abort; between these calls its descriptor stays
 * in a locked table keyed by the joined path. Reads, sizes and listings go straight to the disk
 * without consulting that table.
 */
#include "files/app_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/file_io.hpp"
#include "base/ipc_body.hpp"
#include "base/quoted_text.hpp"
#include "base/url/utf8.hpp"

namespace quelt::files {

namespace {

using frame::Json;

// Used for a field of the wrong type as well as for an absent one.
Error missing(std::string_view key) {
  return make_error("app files: missing " + std::string(key));
}

Error os_error(int err) {
  return make_error(walk_error_text(err));
}

// Spelled out as ASCII ranges, so the locale has no say. The '/' is not here because paths are
// split at it before the check.
bool allowed_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// The key is built from checked segments, so "a/./b" and "a/b" meet in the same upload. It is
// itself a valid path, which end_idle_uploads relies on to get the segments back.
std::string key_of(const std::vector<std::string> &segments) {
  std::string key;
  for (const auto &s : segments) {
    if (!key.empty()) key += '/';
    key += s;
  }
  return key;
}

// The header's fields: a text, or a JSON integer from 0 to 2^64-1; anything else is missing.
Result<std::string> text_field(const Json &header, std::string_view key) {
  auto it = header.find(key);
  if (it == header.end() || !it->is_string()) return missing(key);
  return it->get<std::string>();
}

Result<std::uint64_t> u64_field(const Json &header, std::string_view key) {
  auto it = header.find(key);
  if (it == header.end() || !it->is_number_integer()) return missing(key);
  // A signed integer is accepted when it is not negative: 5 passes and -1 is reported as missing.
  // A number such as 5.0 is a float and has already been turned away.
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return missing(key);
  return it->get<std::uint64_t>();
}

Result<std::vector<std::string>> path_field(const Json &header, std::string_view key) {
  QUELT_TRY(text, text_field(header, key));
  return sanitize_app_path(text);
}

// A folder field: trailing '/' removed before the check; the text itself is the listing prefix.
struct DirField {
  // The two can differ: "a/./b/" gives the prefix "a/./b" and the segments a and b. Listed paths
  // therefore begin as the caller wrote the folder.
  std::string prefix;
  std::vector<std::string> segments;
};
Result<DirField> dir_field(const Json &header) {
  QUELT_TRY(text, text_field(header, "dir"));
  std::string prefix = text;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  // A text made only of slashes is empty by now and is refused, so the area's own folder can't be
  // listed or removed.
  QUELT_TRY(segments, sanitize_app_path(prefix));
  return DirField{std::move(prefix), std::move(segments)};
}

Bytes reply(const Json &header, ByteView payload = {}) {
  return frame::encode_store_frame(header, payload);
}

// The area's folder as the root of the walks; ENOENT when it does not exist yet.
FsResult<UniqueFd> open_area(const AppFiles &files) {
  return open_root(files.folder.native());
}

// Takes the uploads whose key `pick` accepts out of the table; they are closed by the caller,
// outside the lock.
Result<std::vector<UniqueFd>> take_uploads(AppFiles &files,
                                           const std::function<bool(const std::string &)> &pick) {
  return files.uploads.with([&](std::map<std::string, Upload> &uploads) {
    std::vector<UniqueFd> taken;
    for (auto it = uploads.begin(); it != uploads.end();) {
      if (pick(it->first)) {
        // The descriptor has to be moved out before the erase, which would otherwise close it
        // while the lock is held.
        taken.push_back(std::move(it->second.file));
        it = uploads.erase(it);
      } else {
        ++it;
      }
    }
    return taken;
  });
}

Error too_many_uploads() {
  return make_error("app files: too many open uploads (" + std::to_string(kMaxOpenUploads) +
                    "); finish or abort one first");
}

// Whether one more upload may be entered under `key` (one already open there is replaced).
bool upload_fits(const std::map<std::string, Upload> &uploads, const std::string &key) {
  // Replacing an open upload leaves the count as it is, so it is allowed even when the table is
  // full.
  return uploads.size() < kMaxOpenUploads || uploads.contains(key);
}

Result<Bytes> create(AppFiles &files, const std::vector<std::string> &segments,
                     std::uint64_t size) {
  const std::string key = key_of(segments);
  // The limit is checked before the disk is touched, so that a call refused here neither creates
  // nor truncates a file.
  QUELT_TRY(fits, files.uploads.with([&](const std::map<std::string, Upload> &uploads) {
    return upload_fits(uploads, key);
  }));
  if (!fits) return too_many_uploads();
  std::error_code ec;
  std::filesystem::create_directories(files.folder, ec);
  if (ec) return os_error(ec.value());
  auto root = open_area(files);
  if (!root.ok()) return os_error(root.err);
  auto item = walk_beneath(root.value.get(), segments, {.follow_last = true, .create_dirs = true});
  if (!item.ok()) return os_error(item.err);
  // O_NOFOLLOW makes the open fail if the final name is a link at this moment. O_NONBLOCK keeps it
  // from waiting on a special file, which the S_ISREG test below then refuses.
  int fd = ::openat(item.value.dir.get(), item.value.name.c_str(),
                    O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(errno);
  // Owned from here on, so each early return closes it.
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return os_error(EINVAL);
  // Compared before the cast, since a larger value would not fit off_t and could turn negative.
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return os_error(EFBIG);
  // Gives the file its full length at once; ranges not yet written read as zeros.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return os_error(errno);

  // Lives outside the locked block so that a replaced descriptor is closed after the lock is
  // released.
  std::optional<UniqueFd> replaced;
  QUELT_TRY(entered, files.uploads.with([&](std::map<std::string, Upload> &uploads) {
    // Checked again: other calls may have entered uploads meanwhile.
    if (!upload_fits(uploads, key)) return false;
    auto &slot = uploads[key];
    // uploads[key] makes an empty entry for a new key, so a valid descriptor here means that an
    // upload was already open.
    if (slot.file.valid()) replaced.emplace(std::move(slot.file));
    slot = Upload{std::move(file), files.now()};
    return true;
  }));
  if (!entered) return too_many_uploads();
  return reply(nullptr);
}

// Writes into an open upload; after finish, abort or the idle limit the key is gone and the call
// fails. The lock is held throughout, so no other call can close the descriptor in the middle of a
// write.
Result<Bytes> write(AppFiles &files, const std::vector<std::string> &segments, std::uint64_t at,
                    ByteView payload) {
  QUELT_TRY(guard, files.uploads.lock());
  auto it = guard->find(key_of(segments));
  if (it == guard->end()) return make_error("app files: not open");
  // Restarts the idle time before the range check, so even a refused write counts as use.
  it->second.last_use = files.now();
  // Written as a subtraction because at + payload.size() could wrap around and pass the test.
  if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - payload.size())
    return os_error(EFBIG);
  off_t offset = static_cast<off_t>(at);
  size_t done = 0;
  // pwrite may take only part of the data: if 4 of 10 bytes go in at offset 100, the next turn
  // writes 6 at 104. Each call names its own offset, so chunks may arrive in any order.
  while (done < payload.size()) {
    ssize_t n = ::pwrite(it->second.file.get(), payload.data() + done, payload.size() - done,
                         offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    done += static_cast<size_t>(n);
  }
  return reply(nullptr);
}

Result<Bytes> finish(AppFiles &files, const std::vector<std::string> &segments) {
  QUELT_TRY(guard, files.uploads.lock());
  auto it = guard->find(key_of(segments));
  // Finishing a path that is not open succeeds, so a repeated finish does no harm.
  if (it == guard->end()) return reply(nullptr);
  // The entry leaves the table before the sync, so the upload is over even when fsync or close
  // fails.
  UniqueFd file = std::move(it->second.file);
  guard->erase(it);
  // errno is saved at once because close may overwrite it. release() gives up ownership, so the
  // descriptor is closed just once and the result of close can be reported. If both fail, the sync
  // error is the one returned.
  int synced = ::fsync(file.get()) == 0 ? 0 : errno;
  int closed = ::close(file.release()) == 0 ? 0 : errno;
  if (synced != 0) return os_error(synced);
  if (closed != 0) return os_error(closed);
  return reply(nullptr);
}

// Deletes the file (a missing one is no error).
Result<Bytes> delete_file(const AppFiles &files, const std::vector<std::string> &segments) {
  auto root = open_area(files);
  if (root.err == ENOENT) return reply(nullptr);
  if (!root.ok()) return os_error(root.err);
  // The last name is not followed, and unlinkat removes a link itself, so a link's target stays.
  auto item = walk_beneath(root.value.get(), segments, {.follow_last = false});
  if (item.err == ENOENT) return reply(nullptr);
  if (!item.ok()) return os_error(item.err);
  // ENOENT here means that someone else deleted the file after the walk, which is the wanted
  // result anyway.
  if (::unlinkat(item.value.dir.get(), item.value.name.c_str(), 0) != 0 && errno != ENOENT)
    return os_error(errno);
  return reply(nullptr);
}

// Serves both abort and remove: an open upload under the path is closed first, then the file is
// deleted. Without an open upload only the deletion is left to do.
Result<Bytes> remove_file(AppFiles &files, const std::vector<std::string> &segments) {
  const std::string key = key_of(segments);
  QUELT_TRY(taken, take_uploads(files, [&](const std::string &k) { return k == key; }));
  taken.clear();
  return delete_file(files, segments);
}

// Ends the uploads idle for kUploadIdleLimit or longer as `abort` would: closed and deleted.
Status end_idle_uploads(AppFiles &files) {
  // Read once, so all entries are judged against the same moment.
  const auto now = files.now();
  std::vector<UniqueFd> closing;  // closed outside the lock
  QUELT_TRY(idle, files.uploads.with([&](std::map<std::string, Upload> &uploads) {
    std::vector<std::string> keys;
    for (auto it = uploads.begin(); it != uploads.end();) {
      if (now - it->second.last_use >= kUploadIdleLimit) {
        keys.push_back(it->first);
        closing.push_back(std::move(it->second.file));
        it = uploads.erase(it);
      } else {
        ++it;
      }
    }
    return keys;
  }));
  // The descriptors are closed before their files are deleted.
  closing.clear();
  for (const auto &key : idle) {
    auto segments = sanitize_app_path(key);
    // The result is dropped on purpose: a leftover that can't be deleted must not fail the
    // unrelated request that started this clean-up.
    if (segments.ok()) (void)delete_file(files, *segments);
  }
  return {};
}

Result<Bytes> read(const AppFiles &files, const std::vector<std::string> &segments,
                   std::uint64_t offset, std::uint64_t length) {
  auto root = open_area(files);
  if (!root.ok()) return os_error(root.err);
  auto item = walk_beneath(root.value.get(), segments, {.follow_last = true});
  if (!item.ok()) return os_error(item.err);
  auto file = open_regular_for_reading(item.value);
  if (!file.ok()) return os_error(file.err);
  struct stat st {};
  if (::fstat(file.value.get(), &st) != 0) return os_error(errno);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Testing the offset first keeps size - offset from wrapping. In a file of 100 bytes, offset 90
  // with length 50 gives 10, and offset 100 gives 0, an empty reply rather than an error.
  const std::uint64_t n = offset >= size ? 0 : std::min(length, size - offset);
  // The buffer is as long as the range; a range whose reply would not fit the channel is
  // refused before anything is allocated.
  if (n > kMaxIpcReplyBytes)
    return make_error("app files: a read of " + std::to_string(n) + " bytes is larger than the " +
                      std::to_string(kMaxIpcReplyBytes) + " bytes a reply can carry");
  Bytes bytes(static_cast<size_t>(n));
  size_t have = 0;
  // pread may return less than asked, so the loop goes on from what it has and repeats a call
  // interrupted by a signal.
  while (have < bytes.size()) {
    ssize_t got = ::pread(file.value.get(), bytes.data() + have, bytes.size() - have,
                          static_cast<off_t>(offset + have));
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (got == 0) break;  // the file became shorter meanwhile
    have += static_cast<size_t>(got);
  }
  // Cuts off the part that was never filled, so the caller has to go by the payload's length and
  // not by the length it asked for.
  bytes.resize(have);
  return reply(nullptr, bytes);
}

// Each failure becomes null instead of an error, so the caller can't tell a missing file from an
// unreadable one. Folders and other non-regular items give null too.
Result<Bytes> size_of(const AppFiles &files, const std::vector<std::string> &segments) {
  auto root = open_area(files);
  if (!root.ok()) return reply(nullptr);
  auto item = walk_beneath(root.value.get(), segments, {.follow_last = true});
  if (!item.ok()) return reply(nullptr);
  auto st = stat_at(item.value);
  if (!st.ok() || !S_ISREG(st.value.st_mode)) return reply(nullptr);
  return reply(static_cast<std::uint64_t>(st.value.st_size));
}

// Appends the tree's files and links (never followed) depth first, in enumeration order.
int list_tree(int dir_fd, const std::string &prefix, Json &entries) {
  return walk_tree(
      dir_fd, prefix,
      {.item = [&](int, const std::string &, const std::string &path, const struct stat &st) {
        Json entry = Json::object();
        // File names on disk may be any bytes; the round trip through decoding and encoding gives
        // the valid UTF-8 that JSON text needs.
        entry["path"] = url::utf8_encode(url::utf8_decode(path));
        entry["size"] = static_cast<std::uint64_t>(st.st_size);
        entries.push_back(std::move(entry));
        return 0;
      }});
}

// A folder missing at any step of the way gives an empty array; other errors are reported.
Result<Bytes> list(const AppFiles &files, const DirField &dir) {
  Json entries = Json::array();
  auto root = open_area(files);
  if (root.err == ENOENT) return reply(entries);
  if (!root.ok()) return os_error(root.err);
  auto item = walk_beneath(root.value.get(), dir.segments, {.follow_last = true});
  if (item.err == ENOENT) return reply(entries);
  if (!item.ok()) return os_error(item.err);
  auto folder = open_subfolder(item.value.dir.get(), item.value.name);
  if (folder.err == ENOENT) return reply(entries);
  if (!folder.ok()) return os_error(folder.err);
  // An error in the middle of the walk discards the entries gathered so far.
  if (int err = list_tree(folder.value.get(), dir.prefix, entries); err != 0) return os_error(err);
  return reply(entries);
}

Result<Bytes> remove_dir(AppFiles &files, const DirField &dir) {
  const std::string key = key_of(dir.segments);
  QUELT_TRY(taken, take_uploads(files, [&](const std::string &k) {
              // Takes the folder's own key and those below it. The test for '/' keeps neighbours
              // out: for "a/b" it takes "a/b/c" but not "a/bc".
              return k == key ||
                     (k.size() > key.size() && k.starts_with(key) && k[key.size()] == '/');
            }));
  taken.clear();
  auto root = open_area(files);
  if (root.err == ENOENT) return reply(nullptr);
  if (!root.ok()) return os_error(root.err);
  // The last name is not followed, so that stat_at can see a link standing in the folder's place.
  auto item = walk_beneath(root.value.get(), dir.segments, {.follow_last = false});
  if (item.err == ENOENT) return reply(nullptr);
  if (!item.ok()) return os_error(item.err);
  auto st = stat_at(item.value);
  if (st.err == ENOENT) return reply(nullptr);
  if (!st.ok()) return os_error(st.err);
  if (S_ISLNK(st.value.st_mode)) {
    // A link in the folder's place is removed as a link; its target stays.
    if (::unlinkat(item.value.dir.get(), item.value.name.c_str(), 0) != 0) return os_error(errno);
    return reply(nullptr);
  }
  // A regular file is not removed by this operation; the caller gets ENOTDIR.
  if (!S_ISDIR(st.value.st_mode)) return os_error(ENOTDIR);
  if (int err = remove_tree_at(item.value.dir.get(), item.value.name); err != 0)
    return os_error(err);
  return reply(nullptr);
}

}  // namespace

// Splits the path at '/' and refuses it whole if one segment is bad. The first segment can't be
// empty or ".", so a successful result holds at least one segment.
Result<std::vector<std::string>> sanitize_app_path(std::string_view path) {
  auto invalid = [&] { return make_error("app files: invalid path " + quoted_text(path)); };
  if (path.empty()) return invalid();
  std::vector<std::string> segments;
  size_t start = 0;
  // The <= lets a trailing slash yield one last empty segment, so "a/" is refused. For "a", start
  // becomes 2, past the size of 1, and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    // An empty segment also covers a leading or doubled slash. "./a" is refused, while "a/./b"
    // becomes a and b.
    if (segment.empty() || segment == ".." || (start == 0 && segment == ".")) return invalid();
    if (!std::all_of(segment.begin(), segment.end(), allowed_char)) return invalid();
    // "." after the first segment names the same folder and is left out.
    if (segment != ".") segments.emplace_back(segment);
    start = end + 1;
  }
  return segments;
}

Result<Bytes> run_app_files_call(AppFiles &files, const frame::StoreFrame &request) {
  const Json &header = request.header;
  if (!header.is_object()) return missing("op");
  QUELT_TRY(op, text_field(header, "op"));
  // Runs for each request that has a text op, even an unknown one, since no timer does it here. A
  // write that comes too late therefore finds its upload gone.
  QUELT_CHECK(end_idle_uploads(files));

  // These operations share one path check, made before their other fields are read. A new name
  // added to this list needs its own branch below, or it would fall through to size_of.
  if (op == "create" || op == "write" || op == "finish" || op == "abort" || op == "remove" ||
      op == "read" || op == "size") {
    QUELT_TRY(path, path_field(header, "path"));
    if (op == "create") {
      QUELT_TRY(size, u64_field(header, "size"));
      return create(files, path, size);
    }
    if (op == "write") {
      QUELT_TRY(at, u64_field(header, "at"));
      return write(files, path, at, request.payload);
    }
    if (op == "finish") return finish(files, path);
    if (op == "abort" || op == "remove") return remove_file(files, path);
    if (op == "read") {
      QUELT_TRY(offset, u64_field(header, "offset"));
      QUELT_TRY(length, u64_field(header, "length"));
      return read(files, path, offset, length);
    }
    return size_of(files, path);
  }
  if (op == "list" || op == "removeDir") {
    QUELT_TRY(dir, dir_field(header));
    return op == "list" ? list(files, dir) : remove_dir(files, dir);
  }
  // Answered with null and nothing else; no path is needed.
  if (op == "free") return reply(nullptr);
  return make_error("app files: unknown op " + op);
}

}  // namespace quelt::files
