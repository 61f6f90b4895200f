// Small helpers of the end-to-end tests: a temporary folder, reading a file, waiting for a
// condition with a limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/file_io.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"

namespace quelt::app::e2e {

class ScratchDir : public testing_support::TempDir {
 public:
  ScratchDir() : TempDir("quelt-e2e") {}
};

// The file's bytes, or "" when it is missing or cannot be read (a log file that the shell is
// still writing is read again on the next poll).
inline std::string read_file(const std::filesystem::path &path) {
  auto read = read_file_limited(path, 256u << 20);
  if (!read) return std::string();
  return std::string(read->bytes.begin(), read->bytes.end());
}

// Polls `done` every 50 ms (a look often asks the browser) until it holds or `limit` has
// passed; gives its last answer.
inline bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit) {
  return testing_support::eventually(done, limit, std::chrono::milliseconds(50));
}

}  // namespace quelt::app::e2e
