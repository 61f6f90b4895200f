// AppFiles: the page's own file area, the folder "AppFiles" of the app data folder, reached
// through one command whose request frame names an operation in its header's `op`: uploads in
// pieces (create, write at offsets, finish or abort), byte-range reads, sizes, recursive
// listings and removals. Paths are checked against a narrow alphabet and then walked relative to
// the area's descriptor (files/beneath.hpp), so no link leads out of it; only regular files are
// read and written.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/poison_lock.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/store_frame.hpp"
#include "files/beneath.hpp"

namespace quelt::files {

// Open uploads hold a descriptor each, so their number is bounded: a `create` beyond it fails
// with "app files: too many open uploads (64); finish or abort one first". An upload that sees
// no operation for kUploadIdleLimit is ended as `abort` ends it (closed, its file deleted) at the
// next call of the area.
inline constexpr std::size_t kMaxOpenUploads = 64;
inline constexpr std::chrono::minutes kUploadIdleLimit{10};

struct Upload {
  UniqueFd file;
  std::chrono::steady_clock::time_point last_use;
};

struct AppFiles {
  // The area is not created here: `create` makes it when it first makes a file.
  explicit AppFiles(std::filesystem::path folder_) : folder(std::move(folder_)) {}
  const std::filesystem::path folder;
  // The uploads in progress, by relative path (its segments joined with '/', "." left out).
  async::PoisonLock<std::map<std::string, Upload>> uploads{LockRank::kUploads};
  // The clock of the idle limit; tests set their own.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// The segments of a relative path of the area: not empty; segments of A-Z a-z 0-9 '-' '.' '_'
// separated by single '/'; no ".." and no "." first. Otherwise "app files: invalid path "
// followed by the path in quoted form.
Result<std::vector<std::string>> sanitize_app_path(std::string_view path);

// Runs one operation; the reply frame's bytes, or the error text.
Result<Bytes> run_app_files_call(AppFiles &files, const frame::StoreFrame &request);

}  // namespace quelt::files
