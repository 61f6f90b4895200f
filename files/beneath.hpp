// Paths below a folder that nothing can lead out of. Every step is taken relative to the
// descriptor of the folder reached so far, never by a path text, so a symbolic link swapped in
// between a check and its use is still seen and judged. A link is followed only when its target
// stays beneath the root folder (a relative target that climbs no higher than the root, or an
// absolute target that lies in the root's real path); any other link, and any ".." above the
// root, fails with EXDEV.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace quelt::files {

// An errno value as an error result of the walks below.
template <class T>
struct FsResult {
  T value{};
  int err = 0;
  bool ok() const { return err == 0; }
};

// Opens a folder by path as the root of the walks (O_PATH, links in the path followed).
FsResult<UniqueFd> open_root(const std::string &path);

// The item that a path names: the folder that holds it and its name in that folder. The name
// is "." when the path ends at a folder reached through "." or "..".
struct Beneath {
  UniqueFd dir;
  std::string name;
};

struct WalkOptions {
  // Resolve a link in the last place too (else the last item is named as it stands).
  bool follow_last = false;
  // Create missing folders on the way (mode 0755 before the umask), one at a time.
  bool create_dirs = false;
};

// Walks the segments from the root. Segments "" and "." are skipped, ".." goes up one folder.
// Errors: EXDEV (leads out of the root), ENOENT (a folder on the way is missing), ENOTDIR (a
// file on the way), ELOOP (more than 40 links), or whatever the system answers.
FsResult<Beneath> walk_beneath(int root_fd, const std::vector<std::string> &segments,
                               WalkOptions options);

// The item's own attributes (a link is not followed).
FsResult<struct stat> stat_at(const Beneath &item);

// Opens the item (after walk_beneath with follow_last) for reading when it is a regular file:
// EISDIR for a folder, EINVAL for anything else that is not a regular file (FIFOs, devices,
// sockets); O_NONBLOCK keeps a FIFO swapped in at the last moment from blocking the open.
FsResult<UniqueFd> open_regular_for_reading(const Beneath &item);

// The deepest folder tree the walks go into: walk_beneath takes no more folders on its way, and
// walk_tree opens no more levels. Each level holds one descriptor while it is walked, and trees
// come from outside, so the depth must have a bound; a deeper tree fails with kTooDeep.
inline constexpr std::size_t kMaxTreeDepth = 256;
// The error of a walk that would go deeper than kMaxTreeDepth (errno values are positive).
inline constexpr int kTooDeep = -1;

// The text of a walk's error: the system's for an errno value, "the folder tree is deeper than
// 256 levels" for kTooDeep.
std::string walk_error_text(int err);

struct TreeVisitor {
  // An entry that is not a folder (links not followed), in the folder `dir_fd`; `path` is the
  // walk's top path followed by "/" and the names down to it.
  std::function<int(int dir_fd, const std::string &name, const std::string &path,
                    const struct stat &st)>
      item;
  // A folder below the top whose entries have all been visited and whose descriptor is closed,
  // in the folder `dir_fd`; may be empty.
  std::function<int(int dir_fd, const std::string &name)> folder_done;
};

// Walks the tree below the open folder `top_fd` depth first, in enumeration order, without
// recursion: an explicit stack holds one descriptor per level, closed as each folder is done.
// Folders are entered, never through a link. The first nonzero answer of a visitor, a failure
// to read, or kTooDeep ends the walk with that error.
int walk_tree(int top_fd, const std::string &top_path, const TreeVisitor &visitor);

// Removes the folder `name` in `dir_fd` with everything in it. Links are removed as links and
// never followed. What was removed before a failure stays removed.
int remove_tree_at(int dir_fd, const std::string &name);

// Calls `entry(name, attributes)` for each entry of the folder (without "." and ".."), with
// the attributes of the entry itself. A failure to read the folder or an entry's attributes
// ends the listing with its errno.
int for_each_entry(int dir_fd,
                   const std::function<int(const std::string &, const struct stat &)> &entry);

// Opens the folder `name` in `dir_fd` for listing (a link in its place is refused with ELOOP).
FsResult<UniqueFd> open_subfolder(int dir_fd, const std::string &name);

}  // namespace quelt::files
