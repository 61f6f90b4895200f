// Zip archives built by hand for the unpacking tests.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/web_bundle/temp_dir.hpp"

namespace quelt::web_bundle::testing {

struct ZipEntry {
  std::string name;             // use '\x01' where the stored name must hold a NUL byte
  std::string content;          // ignored for names ending in a separator
  std::uint32_t unix_mode = 0;  // 0: no Unix mode recorded
  std::int32_t method = ZIP_CM_DEFLATE;
  bool encrypt = false;
};

// Writes the archive and returns its bytes; false in `ok` when libzip refused something.
inline bool write_zip(const std::filesystem::path &path, const std::vector<ZipEntry> &entries) {
  int err = 0;
  zip_t *za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return false;
  for (const auto &e : entries) {
    zip_int64_t idx;
    bool dir = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
    if (dir && e.name.back() == '/') {
      idx = zip_dir_add(za, e.name.substr(0, e.name.size() - 1).c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t *src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
      idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
      if (idx < 0) zip_source_free(src);
    }
    if (idx < 0) return zip_discard(za), false;
    auto i = static_cast<zip_uint64_t>(idx);
    if (!dir && zip_set_file_compression(za, i, e.method, 0) != 0) return zip_discard(za), false;
    if (e.unix_mode &&
        zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, e.unix_mode << 16) != 0)
      return zip_discard(za), false;
    if (e.encrypt && zip_file_set_encryption(za, i, ZIP_EM_AES_256, "secret") != 0)
      return zip_discard(za), false;
  }
  if (zip_close(za) != 0) return zip_discard(za), false;
  // Turn each '\x01' of a stored name into a NUL byte, in the local header and in the central
  // directory (every place where the name's bytes appear).
  std::string bytes = read_text(path);
  for (const auto &e : entries) {
    if (e.name.find('\x01') == std::string::npos) continue;
    std::string patched = e.name;
    for (auto &c : patched)
      if (c == '\x01') c = '\0';
    for (std::size_t pos = 0; (pos = bytes.find(e.name, pos)) != std::string::npos;
         pos += e.name.size())
      bytes.replace(pos, e.name.size(), patched);
  }
  write_text(path, bytes);
  return true;
}

}  // namespace quelt::web_bundle::testing
