// Reading an agent client's configuration file: bounded in size, and a missing file told apart
// from one that cannot be read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace quelt::agent {

// No client keeps a list of servers anywhere near this size; a larger file is not read.
inline constexpr std::size_t kClientConfigLimit = std::size_t{8} << 20;

// The file's bytes; nothing when it does not exist. Fails with the system's error text (also
// for a folder in its place) or when the file is larger than kClientConfigLimit.
Result<std::optional<std::string>> read_client_config(const std::filesystem::path &path);

// The same, and the text must be UTF-8: otherwise the system's text for an illegal byte
// sequence.
Result<std::optional<std::string>> read_client_config_utf8(const std::filesystem::path &path);

}  // namespace quelt::agent
