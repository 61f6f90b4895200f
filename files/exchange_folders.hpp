// ExchangeFolders: the shared state of the exchange folders (the registry file
// `exchange-folders.json` in the app data folder). Registered by the setup step; the files
// subsystem gives it its registry and operations.
#pragma once

#include <filesystem>
#include <utility>

namespace quelt::files {

struct ExchangeFolders {
  explicit ExchangeFolders(std::filesystem::path app_data_folder_)
      : app_data_folder(std::move(app_data_folder_)) {}
  const std::filesystem::path app_data_folder;
};

}  // namespace quelt::files
