// Unpacking of a downloaded web-bundle archive (zip): only stored and deflate entries, no
// encrypted entries, no symbolic links, and entry names checked on their raw bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quelt::web_bundle {

// The entry names exactly as the archive's central directory holds them (NUL bytes included;
// the zip library turns those into spaces), in directory order.
Result<std::vector<std::string>> read_raw_entry_names(const std::filesystem::path &zip_path);

// Checks an entry name (raw bytes); `shown` is the name used in messages. Both '/' and '\'
// separate components; empty components and "." components after the first are ignored.
//  - NUL anywhere, a leading separator, a drive prefix ("C:"), or a ".." that climbs above the
//    top: "web bundle entry <name> leaves the bundle";
//  - a leading "." component or any other ".." component, or no component at all:
//    "web bundle entry <name> is not a plain path".
// Returns the components joined with '/'.
Result<std::string> check_entry_name(std::string_view raw, std::string_view shown);

// Unpacks every entry below `target` (created when missing). A name ending in a separator makes
// a folder; an entry whose recorded Unix mode is a symbolic link fails with "web bundle entry
// <name> is a symlink". The zip library checks each entry's CRC-32.
Status unpack_bundle(const std::filesystem::path &zip_path, const std::filesystem::path &target);

}  // namespace quelt::web_bundle
