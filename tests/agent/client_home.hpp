// A temporary home folder for tests of the agent clients' configuration files: the environment
// that points HOME (and nothing else) at it, and small file helpers.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/environment.hpp"
#include "tests/support/fake_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace quelt::agent::testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const fs::path &path, const std::string &text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct ClientHome {
  testing_support::TempDir dir{"client-home"};
  std::map<std::string, std::string> vars{{"HOME", dir.path().string()}};

  fs::path home() const { return dir.path(); }
  platform::Env env() const { return testing_support::env_of(vars); }
};

}  // namespace quelt::agent::testing
