#include "files/beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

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
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

FsResult<UniqueFd> open_root(const std::string &path) {
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_fd(errno);
  return {UniqueFd(fd), 0};
}

FsResult<Beneath> walk_beneath(int root_fd, const std::vector<std::string> &segments,
                               WalkOptions options) {
  std::vector<UniqueFd> stack;
  int root = ::openat(root_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return fail_walk(errno);
  stack.emplace_back(root);

  std::deque<std::string> todo(segments.begin(), segments.end());
  int links = 0;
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
      stack.pop_back();
      if (last) return here();
      continue;
    }
    const int top = stack.back().get();
    struct stat st {};
    if (::fstatat(top, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int err = errno;
      if (err == ENOENT && last) return {Beneath{std::move(stack.back()), name}, 0};
      if (err == ENOENT && options.create_dirs) {
        if (::mkdirat(top, name.c_str(), 0755) != 0 && errno != EEXIST) return fail_walk(errno);
        todo.push_front(std::move(name));
        continue;
      }
      return fail_walk(err);
    }
    if (S_ISLNK(st.st_mode) && (!last || options.follow_last)) {
      if (++links > kMaxLinks) return fail_walk(ELOOP);
      auto target = read_link_at(top, name);
      if (!target.ok()) return fail_walk(target.err);
      if (target.value.empty()) return fail_walk(ENOENT);
      std::string_view rest = target.value;
      if (rest.front() == '/') {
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
        stack.resize(1);
      }
      auto pieces = split_slashes(rest);
      if (pieces.empty()) pieces.emplace_back(".");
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
        todo.push_front(std::move(name));
        continue;
      }
      return fail_walk(err);
    }
    stack.emplace_back(next);
  }
  return here();
}

FsResult<struct stat> stat_at(const Beneath &item) {
  struct stat st {};
  if (::fstatat(item.dir.get(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return {st, errno};
  return {st, 0};
}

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

int remove_tree_at(int dir_fd, const std::string &name) {
  auto folder = open_subfolder(dir_fd, name);
  if (!folder.ok()) return folder.err;
  const int fd = folder.value.get();
  int err = for_each_entry(fd, [&](const std::string &child, const struct stat &st) {
    if (S_ISDIR(st.st_mode)) return remove_tree_at(fd, child);
    return ::unlinkat(fd, child.c_str(), 0) == 0 ? 0 : errno;
  });
  if (err != 0) return err;
  folder.value.reset();
  return ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace quelt::files
