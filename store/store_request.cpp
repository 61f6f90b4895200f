#include "store/store_request.hpp"

#include <string_view>

namespace quelt::store {

Result<StoreRequest> decode_store_request(Bytes bytes) {
  if (bytes.size() < 4) return make_error("store frame too short");
  std::uint64_t n = std::uint64_t{bytes[0]} | (std::uint64_t{bytes[1]} << 8) |
                    (std::uint64_t{bytes[2]} << 16) | (std::uint64_t{bytes[3]} << 24);
  if (bytes.size() - 4 < n) return make_error("store frame truncated");
  StoreRequest request;
  request.bytes = std::move(bytes);
  std::string_view text(reinterpret_cast<const char *>(request.bytes.data()) + 4,
                        static_cast<std::size_t>(n));
  auto doc = RequestJsonDoc::parse(text);
  if (!doc) return std::move(doc).take_error();
  request.doc = std::move(doc).value();
  request.payload = std::span<const std::uint8_t>(request.bytes).subspan(4 + n);
  return request;
}

Result<StoreRequest> make_store_request(const Json &header, std::span<const std::uint8_t> payload) {
  return decode_store_request(encode_store_frame(header, payload));
}

}  // namespace quelt::store
