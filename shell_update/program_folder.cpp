#include "shell_update/program_folder.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/log.hpp"
#include "shell_update/program_archive.hpp"
#include "shell_update/shell_updates.hpp"

namespace quelt::shell_update {

namespace {

Status check_program(const std::filesystem::path &folder, const char *name) {
  struct stat st;
  auto path = folder / name;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
      (st.st_mode & S_IXUSR) == 0)
    return make_error(std::string("the update holds no program ") + name);
  return {};
}

void remove_folder(const std::filesystem::path &folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec) QLOG_WARN(kLogTarget, "could not remove {}: {}", folder.string(), ec.message());
}

}  // namespace

bool program_folder_replaceable(const std::filesystem::path &program_folder) {
  auto parent = program_folder.parent_path();
  return !parent.empty() && ::access(program_folder.c_str(), W_OK) == 0 &&
         ::access(parent.c_str(), W_OK) == 0;
}

Status replace_program_folder(const std::filesystem::path &program_folder, ByteView archive) {
  struct stat folder_stat;
  if (::lstat(program_folder.c_str(), &folder_stat) != 0 || !S_ISDIR(folder_stat.st_mode))
    return make_error("the program folder " + program_folder.string() + " is not a folder");
  if (!program_folder_replaceable(program_folder))
    return make_error("the program folder " + program_folder.string() + " cannot be replaced");

  std::string pattern =
      (program_folder.parent_path() / ("." + program_folder.filename().string() + ".update-XXXXXX"))
          .string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return make_error("cannot create a folder beside " + program_folder.string() + ": " +
                      std::strerror(errno));
  const std::filesystem::path staging = pattern;

  Status ready = unpack_program_archive(archive, staging);
  if (ready.ok()) ready = check_program(staging, kShellProgram);
  if (ready.ok()) ready = check_program(staging, kRelayProgram);
  if (ready.ok() && ::chmod(staging.c_str(), folder_stat.st_mode & 07777) != 0)
    ready = make_error("cannot set the new folder's mode: " + std::string(std::strerror(errno)));
  if (ready.ok() && ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, program_folder.c_str(),
                                RENAME_EXCHANGE) != 0)
    ready = make_error("cannot swap the program folder: " + std::string(std::strerror(errno)));
  // After the exchange `staging` holds the old content; before it, what was unpacked.
  remove_folder(staging);
  return ready;
}

}  // namespace quelt::shell_update
