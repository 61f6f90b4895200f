#include "base/log_file.hpp"

#include <fcntl.h>

#include <cstdlib>
#include <system_error>

#include "base/file_io.hpp"

namespace quelt::log {

namespace fs = std::filesystem;

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char *value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<fs::path> log_folder(const EnvLookup &env) {
  auto non_empty = [&](std::string_view name) -> std::optional<std::string> {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
  };
  fs::path base;
  if (auto local = non_empty("LOCALAPPDATA")) {
    base = *local;
  } else if (auto data = non_empty("XDG_DATA_HOME")) {
    base = *data;
  } else if (auto home = non_empty("HOME")) {
    base = fs::path(*home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / kAppIdentifier / "logs";
}

std::optional<int> open_log_file(const fs::path &folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return std::nullopt;

  fs::path file = folder / kLogFileName;
  std::uintmax_t size = fs::file_size(file, ec);
  if (!ec && size > kLogRotateBytes) {
    fs::rename(file, folder / kOldLogFileName, ec);  // a failed rename keeps appending
  }
  // A FIFO or a link planted at the log's name would hold start-up in the open or send the
  // log elsewhere: only a regular file of this name is appended to.
  auto fd = open_regular_file(file, O_WRONLY | O_APPEND | O_CREAT, LastLink::refuse);
  if (!fd.ok()) return std::nullopt;
  return fd->release();
}

}  // namespace quelt::log
