// The store frame and the store_call request reader, and the binary body reader in front of
// them: any bytes decode or fail plainly.
#include "base/store_frame.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/ipc_body.hpp"
#include "base/json_parse.hpp"
#include "store/store_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  (void)quelt::frame::decode_store_frame(bytes);
  (void)quelt::store::decode_store_request(quelt::Bytes(data, data + size));
  // The same bytes as a JSON body: Base64 text or a byte array.
  auto json = quelt::json_io::parse_ordered_json(
      std::string_view(reinterpret_cast<const char *>(data), size));
  if (json.ok()) (void)quelt::ipc_body_bytes(*json);
  return 0;
}
