// The files of an exchange folder: listing, reading up to four segments deep, writing new files
// directly inside an output folder `quelt-out/<id>` and removing whole output folders. Every
// step is taken relative to the folder's descriptor (files/beneath.hpp), so no path and no link
// leads outside the folder; only regular files are listed, read or written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "files/records.hpp"

namespace quelt::files {

inline constexpr const char *kOutputFolder = "quelt-out";
inline constexpr std::uint64_t kMaxExchangeReadBytes = 52'428'800;

// The segments of a path relative to the exchange folder ('/' and '\' separate them; empty
// pieces are dropped): 1 to 4 of them, none ".", ".." or holding ':' or a control character.
Result<std::vector<std::string>> check_exchange_path(std::string_view path);

// The top-level files and the files of each output folder, newest first (stable).
Result<std::vector<ExchangeEntry>> list_exchange_folder(const std::filesystem::path &folder);

struct ExchangeFile {
  std::string name;  // the last segment as the page sent it
  Bytes bytes;
};
Result<ExchangeFile> read_exchange_file(const std::filesystem::path &folder, std::string_view path);

// Creates a new file (never replacing anything) directly inside `quelt-out/<id>`, making the
// two folders when they are missing.
Status write_exchange_file(const std::filesystem::path &folder, std::string_view path,
                           ByteView bytes);

// Removes `quelt-out/<id>` with everything in it; a missing one, a file or a link in its place
// is left alone.
Status remove_exchange_output(const std::filesystem::path &folder, std::string_view path);

}  // namespace quelt::files
