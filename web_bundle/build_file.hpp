// Entries of a build folder opened beneath it without following symbolic links: a link inside
// the folder (to a file or to a folder, wherever it points) counts as absent, so that nothing
// outside the folder can be served through one.
#pragma once

#include <span>
#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace quelt::web_bundle {

enum class EntryKind { file, folder, absent };

struct OpenEntry {
  EntryKind kind = EntryKind::absent;
  UniqueFd fd;  // open for reading (file) or as a folder
};

// Opens `parts` (path components without "", "." or "..") one at a time below the open folder
// `folder_fd`. A missing entry, a symbolic link, a non-folder in the middle and any entry that
// is neither a regular file nor a folder give `absent`; other failures are errors with the
// system's description. No parts: the folder itself.
Result<OpenEntry> open_beneath(int folder_fd, std::span<const std::string> parts);

}  // namespace quelt::web_bundle
