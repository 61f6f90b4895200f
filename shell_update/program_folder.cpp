#include "shell_update/program_folder.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "base/file_io.hpp"
#include "base/log.hpp"
#include "base/unique_fd.hpp"
#include "shell_update/program_archive.hpp"
#include "shell_update/release.hpp"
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

Error not_replaceable(const std::filesystem::path &folder) {
  return make_error("the program folder " + folder.string() +
                    " cannot be replaced: it holds other files or cannot be changed");
}

// A marker lists a few names; a larger file is not one.
constexpr std::size_t kMarkerLimit = 64 * 1024;

// A small file of the folder, read whole: an error when it is missing, not a regular file (it
// is opened without waiting, so a FIFO in its place cannot hold the check up) or too large.
Result<Bytes> read_folder_file(const std::filesystem::path &path, std::size_t limit) {
  auto read = read_file_limited(path, limit, LastLink::refuse);
  if (!read.ok()) return make_error(path.filename().string() + ": " + read.error());
  if (read->missing) return make_error(path.filename().string() + ": " + os_error_text(ENOENT));
  return std::move(read->bytes);
}

// The names the folder's marker lists; an error when there is no such list.
Result<std::vector<std::string>> read_marker(const std::filesystem::path &folder) {
  QUELT_TRY(bytes, read_folder_file(folder / kProgramMarker, kMarkerLimit));
  return read_marker_text(as_text(bytes));
}

// The version text the folder's version file holds; empty when there is none.
std::string folder_version(const std::filesystem::path &folder) {
  auto bytes = read_folder_file(folder / kVersionFile, 256);
  if (!bytes.ok()) return {};
  return version_of_text(as_text(*bytes)).value_or("");
}

}  // namespace

Result<std::vector<std::string>> read_marker_text(std::string_view text) {
  std::vector<std::string> names;
  if (text.ends_with('\n')) text.remove_suffix(1);
  while (true) {
    auto end = text.find('\n');
    std::string_view name = text.substr(0, end);
    bool plain = !name.empty() && name != "." && name != ".." && name != kProgramMarker;
    for (char c : name) plain = plain && c != '/' && static_cast<unsigned char>(c) >= 0x20;
    if (!plain) return make_error("the list of entries names \"" + std::string(name) + "\"");
    names.emplace_back(name);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return names;
}

bool is_program_folder(const std::filesystem::path &folder) {
  auto listed = read_marker(folder);
  if (!listed.ok()) return false;
  const std::set<std::string> names(listed->begin(), listed->end());
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name != kProgramMarker && !names.contains(name)) return false;
  }
  return !ec;
}

bool program_folder_replaceable(const std::filesystem::path &program_folder) {
  auto parent = program_folder.parent_path();
  return !parent.empty() && ::access(program_folder.c_str(), W_OK) == 0 &&
         ::access(parent.c_str(), W_OK) == 0 && is_program_folder(program_folder);
}

Status check_archive_version(std::string_view found, std::string_view announced,
                             std::string_view running) {
  if (found != announced)
    return make_error("the update archive holds version " + std::string(found) +
                      ", not the announced " + std::string(announced));
  if (!is_newer(Release{.version = std::string(found)}, running))
    return make_error("the update archive's version " + std::string(found) +
                      " is not newer than this shell's " + std::string(running));
  return {};
}

Status replace_program_folder(const std::filesystem::path &program_folder, ByteView archive,
                              std::string_view announced, std::string_view running) {
  struct stat folder_stat;
  if (::lstat(program_folder.c_str(), &folder_stat) != 0 || !S_ISDIR(folder_stat.st_mode))
    return make_error("the program folder " + program_folder.string() + " is not a folder");
  if (!program_folder_replaceable(program_folder)) return not_replaceable(program_folder);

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
  if (ready.ok() && !is_program_folder(staging))
    ready = make_error("the update archive is refused: its list of entries is missing or wrong");
  if (ready.ok()) {
    std::string found = folder_version(staging);
    ready = found.empty() ? Status(make_error("the update archive carries no version"))
                          : check_archive_version(found, announced, running);
  }
  if (ready.ok() && ::chmod(staging.c_str(), folder_stat.st_mode & 07777) != 0)
    ready = make_error("cannot set the new folder's mode: " + std::string(std::strerror(errno)));
  // Asked again just before the swap: the user may have put a file in meanwhile.
  if (ready.ok() && !is_program_folder(program_folder)) ready = not_replaceable(program_folder);
  if (ready.ok() && ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, program_folder.c_str(),
                                RENAME_EXCHANGE) != 0)
    ready = make_error("cannot swap the program folder: " + std::string(std::strerror(errno)));
  // After the exchange `staging` holds the old content; before it, what was unpacked. Old
  // content that gained a file of the user's between the last look and the swap is kept whole.
  if (ready.ok() && !is_program_folder(staging)) {
    QLOG_WARN(kLogTarget, "the old program folder, now {}, holds other files; it is kept",
              staging.string());
    return ready;
  }
  remove_folder(staging);
  return ready;
}

}  // namespace quelt::shell_update
