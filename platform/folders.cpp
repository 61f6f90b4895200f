/*
 * Resolves the user's standard folders from environment variables and prepares a private temporary
 * folder. Each data folder lookup tries its specific variables in order and then falls back to a
 * path under HOME, failing when that is unusable too. Most functions only compute a path;
 * ensure_private_dir is the one that creates a folder or changes its mode, and temp_dir calls it
 * for the folder it names itself.
 */
#include "platform/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace quelt::platform {

namespace fs = std::filesystem;

namespace {

// The variable's value when it is set to an absolute path.
std::optional<fs::path> absolute_var(const Env &env, const char *name) {
  auto v = env(name);
  // A relative or empty value is skipped like a missing one, so the caller moves on to its next
  // choice.
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return fs::path(*v);
}

Result<fs::path> home_dir(const Env &env) {
  if (auto home = absolute_var(env, "HOME")) return *home;
  return make_error("the home folder is unknown: HOME is not set to an absolute path");
}

// Passes on the error of `base` unchanged, so callers can nest a lookup directly.
Result<fs::path> joined(Result<fs::path> base, const char *name) {
  QUELT_TRY(folder, base);
  return folder / name;
}

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

}  // namespace

Result<fs::path> profile_dir(const Env &env) {
  if (auto p = absolute_var(env, "USERPROFILE")) return *p;
  return home_dir(env);
}

// With only HOME=/home/a set, this gives /home/a/.config.
Result<fs::path> roaming_data_dir(const Env &env) {
  if (auto p = absolute_var(env, "APPDATA")) return *p;
  if (auto p = absolute_var(env, "XDG_CONFIG_HOME")) return *p;
  auto home = home_dir(env);
  if (!home.ok()) return make_error("the roaming app-data folder is unknown: " + home.error());
  return *home / ".config";
}

Result<fs::path> local_data_dir(const Env &env) {
  if (auto p = absolute_var(env, "LOCALAPPDATA")) return *p;
  if (auto p = absolute_var(env, "XDG_DATA_HOME")) return *p;
  auto home = home_dir(env);
  if (!home.ok()) return make_error("the local app-data folder is unknown: " + home.error());
  return *home / ".local" / "share";
}

Result<fs::path> app_data_dir(const Env &env) {
  return joined(roaming_data_dir(env), kAppIdentifier);
}

Result<fs::path> app_local_data_dir(const Env &env) {
  return joined(local_data_dir(env), kAppIdentifier);
}

Result<fs::path> downloads_dir(const Env &env) {
  if (auto p = absolute_var(env, "XDG_DOWNLOAD_DIR")) return *p;
  auto home = home_dir(env);
  if (!home.ok()) return make_error("the Downloads folder is unknown: " + home.error());
  return *home / "Downloads";
}

Result<fs::path> temp_dir_path(const Env &env, uid_t uid) {
  if (auto p = absolute_var(env, "XDG_RUNTIME_DIR")) return *p;
  fs::path base = absolute_var(env, "TMPDIR").value_or(fs::path("/tmp"));
  // The uid in the name gives each user a separate folder under a shared base.
  return base / ("quelt-" + std::to_string(uid));
}

Status ensure_private_dir(const fs::path &dir, uid_t uid) {
  // EEXIST is accepted because the owner and mode of whatever is there are checked below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return make_error("cannot create the folder " + dir.string() + ": " + errno_text(errno));
  // Open without following a symbolic link, then check what was opened.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return make_error("the folder " + dir.string() + " cannot be opened: " + errno_text(errno));
  struct stat st {};
  Status result;
  // Owner and mode are read and changed through the descriptor, so they concern the folder that
  // was opened even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    result = make_error("the folder " + dir.string() + " cannot be read: " + errno_text(errno));
  } else if (st.st_uid != uid) {
    // The mask covers the set-id and sticky bits as well, so 02700 is reset to 0700 just like
    // 0755. The owner is checked first, so another user's folder is refused before any mode
    // change.
    result = make_error("the folder " + dir.string() + " belongs to another user");
  } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    result =
        make_error("the folder " + dir.string() + " cannot be made private: " + errno_text(errno));
  }
  ::close(fd);
  return result;
}

Result<fs::path> temp_dir(const Env &env) {
  uid_t uid = ::getuid();
  // The same uid names the folder and is then required as its owner.
  QUELT_TRY(path, temp_dir_path(env, uid));
  // $XDG_RUNTIME_DIR is made private by the session; only our own folder is created here.
  if (absolute_var(env, "XDG_RUNTIME_DIR")) return std::move(path);
  QUELT_CHECK(ensure_private_dir(path, uid));
  return std::move(path);
}

Result<fs::path> executable_dir() {
  std::error_code ec;
  // The error-code overload reports a failed read through `ec` instead of throwing.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error("the executable's folder is unknown: " + ec.message());
  return exe.parent_path();
}

}  // namespace quelt::platform
