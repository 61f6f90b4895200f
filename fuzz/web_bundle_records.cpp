// The web bundle's readers of outside bytes: the signed manifest, its signature file and the
// boot-state file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "web_bundle/boot_state.hpp"
#include "web_bundle/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  (void)quelt::web_bundle::parse_manifest(bytes);
  (void)quelt::web_bundle::validate_manifest(bytes, true);
  (void)quelt::web_bundle::parse_signature_file(
      std::string_view(reinterpret_cast<const char *>(data), size));
  (void)quelt::web_bundle::parse_boot_state(bytes);
  return 0;
}
