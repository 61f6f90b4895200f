// Records of the exchange folders, the page's file area and capture, and their JSON forms.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/json_view.hpp"
#include "base/json_write.hpp"
#include "base/result.hpp"

namespace quelt::files {

// JSON head of the binary bodies of exchange_read and exchange_write.
struct FileHeader {
  std::string identity_id;
  std::string path;
};
Status from_json(const json_io::JsonView &value, FileHeader &out);

// Argument `region` of capture_view.
struct Region {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};
Status from_json(const json_io::JsonView &value, Region &out);

// Reply of exchange_get and exchange_pick.
struct ExchangeFolderInfo {
  std::string name;
  std::string path;
  bool available = false;
};
void to_json(json_io::OrderedJson &out, const ExchangeFolderInfo &value);

// One element of the reply of exchange_list.
struct ExchangeEntry {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t modified_ms = 0;
  bool by_quelt = false;
};
void to_json(json_io::OrderedJson &out, const ExchangeEntry &value);

// The exchange-folder registry (file `exchange-folders.json`): identity id -> folder path.
using ExchangeFolderRegistry = std::map<std::string, std::filesystem::path>;

// Reads the registry from the file's text: an object of path strings; a later member with the
// same key replaces an earlier one. Messages end with " at line <l> column <c>".
Result<ExchangeFolderRegistry> read_exchange_folder_registry(std::string_view text);

}  // namespace quelt::files
