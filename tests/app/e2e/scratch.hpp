// Small helpers of the end-to-end tests: a temporary folder, reading a file, waiting for a
// condition with a limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace quelt::app::e2e {

class ScratchDir : public testing_support::TempDir {
 public:
  ScratchDir() : TempDir("quelt-e2e") {}
};

inline std::string read_file(const std::filesystem::path &path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Polls `done` every 50 ms until it holds or `limit` has passed; gives its last answer.
inline bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace quelt::app::e2e
