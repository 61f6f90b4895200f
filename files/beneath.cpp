/*
 * Resolves paths below an open root folder one segment at a time, then looks at, opens, lists or
 * removes what they name, addressing it by a folder descriptor and a name in that folder.
 * walk_beneath yields this pair as a Beneath, which stat_at and open_regular_for_reading take.
 * walk_tree goes through whole trees from a descriptor, and remove_tree_at is a visitor on top of
 * it. Failures travel as a number, 0 for success, and errno is saved before a later call can
 * change it. Nothing is kept between calls.
 */
#include "files/beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "base/file_io.hpp"

namespace quelt::files {

namespace {

// The most links followed in one walk, as the kernel allows for one path.
constexpr int kMaxLinks = 40;

FsResult<UniqueFd> fail_fd(int err) {
  return {UniqueFd(), err};
}

FsResult<Beneath> fail_walk(int err) {
  return {Beneath{}, err};
}

// The text of a link, read where it stands.
FsResult<std::string> read_link_at(int dir_fd, const std::string &name) {
  // readlinkat neither terminates the text nor reports that it was cut, so a completely filled
  // buffer counts as too long; a shorter answer is trimmed to the length returned.
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlinkat(dir_fd, name.c_str(), target.data(), target.size());
  if (n < 0) return {std::string(), errno};
  if (static_cast<size_t>(n) >= target.size()) return {std::string(), ENAMETOOLONG};
  target.resize(static_cast<size_t>(n));
  return {std::move(target), 0};
}

// The real path of an open folder, as the kernel names it.
FsResult<std::string> real_path_of(int fd) {
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return read_link_at(AT_FDCWD, proc);
}

// Splits a link's text at '/' (empty pieces dropped).
std::vector<std::string> split_slashes(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Leading, doubled and trailing slashes give empty pieces: "/x//y/" yields "x" and "y", and "/"
  // yields nothing.
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

// An O_PATH descriptor only marks a place and cannot be read from, so for_each_entry and walk_tree
// open "." through the descriptor they are given before reading.
FsResult<UniqueFd> open_root(const std::string &path) {
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_fd(errno);
  return {UniqueFd(fd), 0};
}

FsResult<Beneath> walk_beneath(int root_fd, const std::vector<std::string> &segments,
                               WalkOptions options) {
  // Refused before anything is looked at or made on the way.
  if (segments.size() > kMaxTreeDepth) return fail_walk(kTooDeep);
  // The folders from the root down to the current one. The first is a fresh descriptor of the
  // root, so the caller keeps root_fd, and the stack never becomes empty while the walk goes on.
  std::vector<UniqueFd> stack;
  int root = ::openat(root_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return fail_walk(errno);
  stack.emplace_back(root);

  std::deque<std::string> todo(segments.begin(), segments.end());
  int links = 0;
  // Moves the current folder's descriptor out of the stack, so it may only be called as the walk
  // returns.
  auto here = [&]() -> FsResult<Beneath> { return {Beneath{std::move(stack.back()), "."}, 0}; };

  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    const bool last = todo.empty();
    if (name.empty() || name == ".") {
      if (last) return here();
      continue;
    }
    if (name == "..") {
      if (stack.size() == 1) return fail_walk(EXDEV);
      // Going up means returning to the descriptor the walk came through, not asking the disk for
      // a parent, so a folder moved meanwhile cannot lead elsewhere.
      stack.pop_back();
      if (last) return here();
      continue;
    }
    const int top = stack.back().get();
    struct stat st {};
    if (::fstatat(top, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int err = errno;
      // A missing last item is a success: the caller gets its folder and name and can create it
      // there. stat_at on that result then answers ENOENT.
      if (err == ENOENT && last) return {Beneath{std::move(stack.back()), name}, 0};
      if (err == ENOENT && options.create_dirs) {
        // Checked before mkdirat, so that no folder is made that the walk could not enter
        // afterwards.
        if (stack.size() >= kMaxTreeDepth) return fail_walk(kTooDeep);
        if (::mkdirat(top, name.c_str(), 0755) != 0 && errno != EEXIST) return fail_walk(errno);
        // The name goes back in front and is looked at again, even when someone else made it first
        // (EEXIST), since what stands there now may be a link or a file.
        todo.push_front(std::move(name));
        continue;
      }
      return fail_walk(err);
    }
    if (S_ISLNK(st.st_mode) && (!last || options.follow_last)) {
      // Counts over the whole walk, so links that point at each other end with ELOOP.
      if (++links > kMaxLinks) return fail_walk(ELOOP);
      auto target = read_link_at(top, name);
      if (!target.ok()) return fail_walk(target.err);
      if (target.value.empty()) return fail_walk(ENOENT);
      std::string_view rest = target.value;
      if (rest.front() == '/') {
        // With the root at "/data/area", the target "/data/area/x/y" leaves "/x/y" to walk, while
        // "/data/area2/x" is refused because the prefix is not followed by a slash.
        auto real = real_path_of(stack.front().get());
        if (!real.ok()) return fail_walk(EXDEV);
        std::string_view base = real.value;
        if (rest == base) {
          rest = {};
        } else if (rest.size() > base.size() && rest.starts_with(base) &&
                   (base == "/" || rest[base.size()] == '/')) {
          rest.remove_prefix(base.size());
        } else {
          return fail_walk(EXDEV);
        }
        // An absolute target starts again at the root. A relative one keeps the stack and goes on
        // from the folder that holds the link.
        stack.resize(1);
      }
      auto pieces = split_slashes(rest);
      if (pieces.empty()) pieces.emplace_back(".");
      // The target's pieces go before the segments still to come: with "l" linking to "x/y", the
      // path "l/z" continues as "x", "y", "z".
      todo.insert(todo.begin(), pieces.begin(), pieces.end());
      continue;
    }
    if (last) return {Beneath{std::move(stack.back()), name}, 0};
    if (!S_ISDIR(st.st_mode)) return fail_walk(ENOTDIR);
    int next = ::openat(top, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      int err = errno;
      // Changed into a link or a file since it was looked at: judge it again.
      if ((err == ELOOP || err == ENOTDIR) && ++links <= kMaxLinks) {
        // The retry uses up the link count too, so a name that keeps changing cannot hold the walk
        // forever.
        todo.push_front(std::move(name));
        continue;
      }
      return fail_walk(err);
    }
    stack.emplace_back(next);
    if (stack.size() > kMaxTreeDepth) return fail_walk(kTooDeep);
  }
  // Reached only when there were no segments at all; the answer is then the root itself.
  return here();
}

FsResult<struct stat> stat_at(const Beneath &item) {
  struct stat st {};
  if (::fstatat(item.dir.get(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return {st, errno};
  return {st, 0};
}

// The type is looked at before the open, so that a device or FIFO already standing there is not
// opened at all.
FsResult<UniqueFd> open_regular_for_reading(const Beneath &item) {
  auto st = stat_at(item);
  if (!st.ok()) return fail_fd(st.err);
  if (S_ISDIR(st.value.st_mode)) return fail_fd(EISDIR);
  if (S_ISLNK(st.value.st_mode)) return fail_fd(ELOOP);
  if (!S_ISREG(st.value.st_mode)) return fail_fd(EINVAL);
  int fd = ::openat(item.dir.get(), item.name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail_fd(errno);
  UniqueFd file(fd);
  // The name may stand for something else since the first look, so the open descriptor itself is
  // judged again.
  struct stat now {};
  if (::fstat(fd, &now) != 0) return fail_fd(errno);
  if (!S_ISREG(now.st_mode)) return fail_fd(S_ISDIR(now.st_mode) ? EISDIR : EINVAL);
  return {std::move(file), 0};
}

FsResult<UniqueFd> open_subfolder(int dir_fd, const std::string &name) {
  int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail_fd(errno);
  return {UniqueFd(fd), 0};
}

int for_each_entry(int dir_fd,
                   const std::function<int(const std::string &, const struct stat &)> &entry) {
  // Opening "." gives this listing its own read position and leaves dir_fd with the caller.
  // fdopendir takes over the new descriptor only on success, hence the close on its failure.
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR *dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    ::close(fd);
    return err;
  }
  int result = 0;
  for (;;) {
    // readdir answers null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    struct dirent *e = ::readdir(dir);
    if (e == nullptr) {
      result = errno;
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result = errno;
      break;
    }
    result = entry(name, st);
    if (result != 0) break;
  }
  ::closedir(dir);
  return result;
}

std::string walk_error_text(int err) {
  if (err == kTooDeep)
    return "the folder tree is deeper than " + std::to_string(kMaxTreeDepth) + " levels";
  return os_error_text(err);
}

int walk_tree(int top_fd, const std::string &top_path, const TreeVisitor &visitor) {
  struct Level {
    DIR *dir;
    std::string name;
    std::string path;
  };
  std::vector<Level> stack;
  auto close_all = [&] {
    for (auto &level : stack) ::closedir(level.dir);
    stack.clear();
  };
  // A stream of its own for the folder open at `fd` (the caller keeps `fd`).
  auto open_level = [&](UniqueFd fd, std::string name, std::string path) -> int {
    // Until fdopendir succeeds the UniqueFd still owns the descriptor and closes it on the early
    // return; afterwards closedir does.
    DIR *dir = ::fdopendir(fd.get());
    if (dir == nullptr) return errno;
    (void)fd.release();
    stack.push_back({dir, std::move(name), std::move(path)});
    return 0;
  };
  int top = ::openat(top_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return errno;
  if (int err = open_level(UniqueFd(top), "", top_path); err != 0) return err;

  while (!stack.empty()) {
    const int dir_fd = ::dirfd(stack.back().dir);
    errno = 0;
    struct dirent *e = ::readdir(stack.back().dir);
    if (e == nullptr) {
      if (errno != 0) {
        int err = errno;
        close_all();
        return err;
      }
      // The finished folder is taken off first, so that the visitor gets the descriptor of its
      // parent, where the name can be removed. The top has no parent here and is not reported.
      Level done = std::move(stack.back());
      stack.pop_back();
      ::closedir(done.dir);
      if (stack.empty() || !visitor.folder_done) continue;
      if (int err = visitor.folder_done(::dirfd(stack.back().dir), done.name); err != 0) {
        close_all();
        return err;
      }
      continue;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    int err = 0;
    // With the top path "/t", the file b in folder a gets "/t/a/b"; with an empty top path it gets
    // "/a/b".
    std::string path = stack.back().path + "/" + name;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      err = errno;
    } else if (S_ISDIR(st.st_mode)) {
      // The top counts as a level, so at most 255 folders are open below it.
      if (stack.size() >= kMaxTreeDepth) {
        err = kTooDeep;
      } else {
        auto sub = open_subfolder(dir_fd, name);
        err =
            sub.ok() ? open_level(std::move(sub.value), std::move(name), std::move(path)) : sub.err;
      }
    } else if (visitor.item) {
      err = visitor.item(dir_fd, name, path, st);
    }
    if (err != 0) {
      close_all();
      return err;
    }
  }
  return 0;
}

int remove_tree_at(int dir_fd, const std::string &name) {
  auto folder = open_subfolder(dir_fd, name);
  if (!folder.ok()) return folder.err;
  auto unlink_at = [](int fd, const std::string &child, int flags) {
    return ::unlinkat(fd, child.c_str(), flags) == 0 ? 0 : errno;
  };
  // Folders are reported after their contents, so each should be empty when AT_REMOVEDIR reaches
  // it: for a/b/f the order is f, b, a.
  int err = walk_tree(
      folder.value.get(), "",
      {.item = [&](int fd, const std::string &child, const std::string &,
                   const struct stat &) { return unlink_at(fd, child, 0); },
       .folder_done =
           [&](int fd, const std::string &child) { return unlink_at(fd, child, AT_REMOVEDIR); }});
  if (err != 0) return err;
  folder.value.reset();
  // The walk does not report its top, so that folder is removed here; an entry added in the
  // meantime makes this fail.
  return unlink_at(dir_fd, name, AT_REMOVEDIR);
}

}  // namespace quelt::files
