/*
 * Packs a JSON header and a binary payload into one buffer and takes them apart again. Decoding
 * goes in layers: the length prefix is checked to find the header text, the text is parsed, and
 * the rest of the buffer becomes the payload, first as a view and then, for callers that outlive
 * the input, as a copy. A failure in an inner layer is passed out with its own error text.
 */
#include "base/store_frame.hpp"

#include <string_view>

#include "base/request_json.hpp"

namespace quelt::frame {

Result<std::string_view> store_frame_header_text(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return make_error("store frame too short");
  // Each byte is widened before its shift, so a high top byte cannot run into a sign bit. Bytes 02
  // 01 00 00 give 2 + 256 = 258.
  std::uint64_t n = std::uint64_t{bytes[0]} | (std::uint64_t{bytes[1]} << 8) |
                    (std::uint64_t{bytes[2]} << 16) | (std::uint64_t{bytes[3]} << 24);
  // The size is at least 4 here, so the subtraction cannot wrap.
  if (bytes.size() - 4 < n) return make_error("store frame truncated");
  return std::string_view(reinterpret_cast<const char *>(bytes.data()) + 4,
                          static_cast<std::size_t>(n));
}

Result<StoreFrameView> decode_store_frame_view(std::span<const std::uint8_t> bytes) {
  QUELT_TRY(text, store_frame_header_text(bytes));
  QUELT_TRY(doc, RequestJsonDoc::parse(text));
  return StoreFrameView{doc->root().to_json(), bytes.subspan(4 + text.size())};
}

Result<StoreFrame> decode_store_frame(std::span<const std::uint8_t> bytes) {
  QUELT_TRY(view, decode_store_frame_view(bytes));
  StoreFrame frame;
  frame.header = std::move(view.header);
  frame.payload.assign(view.payload.begin(), view.payload.end());
  return frame;
}

Bytes encode_store_frame(const Json &header, std::span<const std::uint8_t> payload) {
  // Invalid UTF-8 in a string is replaced rather than thrown on: the writer never fails.
  std::string text = header.dump(-1, ' ', false, Json::error_handler_t::replace);
  auto n = static_cast<std::uint32_t>(text.size());
  const std::uint8_t length[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                  static_cast<std::uint8_t>(n >> 16),
                                  static_cast<std::uint8_t>(n >> 24)};
  // Reserved, then filled by appending: a large payload is written once, not zeroed first.
  Bytes out;
  out.reserve(4 + text.size() + payload.size());
  out.insert(out.end(), length, length + 4);
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace quelt::frame
