// AppFiles: the shared state of the page's file area (the folder "AppFiles" of the app data
// folder and its open uploads). Registered by the setup step; the files subsystem gives it its
// operations.
#pragma once

#include <filesystem>
#include <utility>

namespace quelt::files {

struct AppFiles {
  explicit AppFiles(std::filesystem::path folder_) : folder(std::move(folder_)) {}
  const std::filesystem::path folder;
};

}  // namespace quelt::files
