// Identifying the program behind an agent connection: the connecting process must be
// quelt-mcp from the shell's own folder; the program that started it (its parent) is the agent
// client. Linux programs carry no publisher signature, so a program file's content stands in
// for its signer: the id is "sha256:" and the hex SHA-256 of the file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/records.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"

namespace quelt::agent {

inline constexpr const char *kRelayProgramName = "quelt-mcp";

// Whether a file name is one of a script interpreter (version endings such as "3.12" or "-18"
// do not count).
bool is_interpreter_name(std::string_view file_name);
// The display name of a program path: the name of an enclosing "<name>.app" folder, else the
// file stem, else "?".
std::string program_display_name(const std::filesystem::path &path);
// "<display name> (<path>)".
std::string program_label(const std::filesystem::path &path);

// The parent of a process: none when the parent id is below 5, started later than the child
// (the id was reused), or is a service manager that only adopted an orphan.
std::optional<pid_t> parent_process_id(pid_t pid);

// Whether an AppImage's file stands for the program `exe` (canonical): only when `app_dir`
// (the image's mount point, which the AppImage runtime puts in APPDIR) is the mount point of a
// FUSE file system in `mount_table` (the text of /proc/<pid>/mountinfo) and `exe` lies inside
// it. An APPIMAGE variable alone is a claim that any program's environment can make.
bool runs_from_app_image(const std::filesystem::path &exe, const std::filesystem::path &app_dir,
                         std::string_view mount_table);

// The file's stand-in signer: name = its file name, id = "sha256:<hex>"; none when unreadable.
std::optional<Signer> file_signer(const std::filesystem::path &path);

// Stand-in signers kept for the run: a program file is read and hashed once per (device, inode,
// size, modification time, change time); a later look at the same unchanged file only stats it.
// A result is kept only when the file did not change while it was read and its change time lies
// before the look began, so that a later change always gives the file a new key. Holds at most
// `capacity` files (the oldest goes first). Safe to use from several threads.
class SignerCache {
 public:
  explicit SignerCache(size_t capacity = 64) : capacity_(capacity) {}
  SignerCache(const SignerCache &) = delete;
  SignerCache &operator=(const SignerCache &) = delete;

  // The file's signer as file_signer gives it; none when unreadable.
  std::optional<Signer> signer(const std::filesystem::path &path);
  // How many times a file was read and hashed in full.
  size_t files_read() const;

  struct FileKey {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_s = 0, modified_ns = 0, changed_s = 0, changed_ns = 0;
    bool operator==(const FileKey &) const = default;
  };

 private:
  struct Known {
    std::vector<std::pair<FileKey, std::string>> ids;  // oldest first
    size_t files_read = 0;
  };

  size_t capacity_;
  Guarded<Known> known_{LockRank::kAgentClientIds};
};

// Checks the connecting process and identifies its parent (everything but the signer, which
// file_signer adds). `program_folder` is the shell's own folder.
Result<ClientIdentity> identify_client(pid_t pid, const std::filesystem::path &program_folder);

}  // namespace quelt::agent
