// The update server's release document and the minisign texts the update check reads from it:
// any text reads or is refused plainly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell_update/minisign.hpp"
#include "shell_update/release.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace quelt::shell_update;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const quelt::ByteView signed_data(data, size);
  const MinisignKey key{};
  if (auto release = read_release_document(text)) {
    (void)is_newer(*release, "0.1.0");
    (void)verify_minisign(key, release->signature, signed_data);
  }
  // The same text as a Base64 public-key file and as a Base64 signature file.
  (void)read_minisign_key(text);
  (void)verify_minisign(key, text, signed_data);
  return 0;
}
