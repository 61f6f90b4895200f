/*
 * Turns a frame into a `StoreRequest` whose payload is a view into the bytes it owns.
 */
#include "store/store_request.hpp"

#include <string_view>

namespace quelt::store {

Result<StoreRequest> decode_store_request(Bytes bytes) {
  QUELT_TRY(text, frame::store_frame_header_text(bytes));
  const std::size_t n = text.size();
  StoreRequest request;
  request.bytes = std::move(bytes);  // moving a vector keeps its buffer: `text` stays valid
  QUELT_TRY(doc, RequestJsonDoc::parse(text));
  request.doc = std::move(doc);
  // Taken from `request.bytes`, since `bytes` has been moved from. With n = 10 the payload starts
  // at byte 14.
  request.payload = std::span<const std::uint8_t>(request.bytes).subspan(4 + n);
  return request;
}

Result<StoreRequest> make_store_request(const Json &header, std::span<const std::uint8_t> payload) {
  return decode_store_request(frame::encode_store_frame(header, payload));
}

}  // namespace quelt::store
