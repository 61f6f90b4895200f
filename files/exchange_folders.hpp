// ExchangeFolders: the registry of exchange folders, identity id -> folder, kept in the file
// `exchange-folders.json` of the app data folder. Memory is the reference once the file has been
// read at start; every change rewrites the whole file through a temporary file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "files/records.hpp"

namespace quelt::files {

inline constexpr const char *kRegistryFileName = "exchange-folders.json";

class ExchangeFolders {
 public:
  // `bad_file_reason` is set when the file on disk could not be read or was not a registry: the
  // first save then keeps it as `exchange-folders.json.bad` before the new file replaces it.
  ExchangeFolders(std::filesystem::path registry_file, ExchangeFolderRegistry folders,
                  std::optional<std::string> bad_file_reason = std::nullopt);

  const std::filesystem::path &registry_file() const { return registry_file_; }

  // A copy of the identity's folder path, taken under the lock.
  std::optional<std::filesystem::path> lookup(std::string_view identity_id) const;

  // Stores (`folder` given) or removes the identity's entry and rewrites the file. When the
  // write fails, a new folder is not kept in memory (the page learns that the pick failed), but
  // a removal is (a folder that the user revoked stops being shared at once); either way the
  // system's error text is returned.
  Status save(std::string_view identity_id, std::optional<std::filesystem::path> folder);

  // The file's text for a registry: pretty JSON, keys in byte order, "{}" when empty.
  static std::string file_text(const ExchangeFolderRegistry &folders);

 private:
  struct Known {
    ExchangeFolderRegistry folders;
    std::optional<std::string> bad_file_reason;
  };
  // Writes `folders` as the file of the locked registry `known`.
  Status write_file(Known &known, const ExchangeFolderRegistry &folders);

  const std::filesystem::path registry_file_;
  Guarded<Known> known_;
};

// Reads the registry file of the app data folder. A missing file gives an empty registry; an
// unreadable or invalid one too, with a warning in the log (the file is kept, see above).
std::shared_ptr<ExchangeFolders> load_exchange_folders(const std::filesystem::path &app_data);

// "invalid identity id" unless the id is 1 to 200 bytes without control characters.
Status check_identity_id(std::string_view identity_id);

// What the page is told about a folder path: its last component, the path as text, and
// whether it names an existing folder now (links followed).
ExchangeFolderInfo describe_exchange_folder(const std::filesystem::path &path);

// The identity's folder in its real form for the file commands (the caller has checked the id):
// "No exchange folder is set up.", "The exchange folder <path> is not there any more." or
// "<path> is not a folder.".
Result<std::filesystem::path> resolve_exchange_folder(const ExchangeFolders &folders,
                                                      std::string_view identity_id);

// The body of exchange_get: the registered folder's description, or nothing.
Result<std::optional<ExchangeFolderInfo>> exchange_folder_info(const ExchangeFolders &folders,
                                                               std::string_view identity_id);

// The body of exchange_forget.
Status forget_exchange_folder(ExchangeFolders &folders, std::string_view identity_id);

// The real path of a folder (links resolved), or the system's error text.
Result<std::filesystem::path> canonical_folder(const std::filesystem::path &path);

}  // namespace quelt::files
