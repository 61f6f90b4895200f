// Zip entry names as the bundle unpacker checks them: the raw name (any bytes) and the name the
// archive shows are refused or accepted without a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web_bundle/bundle_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char *>(data), size);
  // The first half is the raw name, the rest the shown name.
  const std::size_t half = size / 2;
  (void)quelt::web_bundle::check_entry_name(all.substr(0, half), all.substr(half));
  (void)quelt::web_bundle::check_entry_name(all, all);
  return 0;
}
