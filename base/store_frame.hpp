// The store frame: the binary message of every command that moves bytes. A 32-bit little-endian
// length n, n bytes of UTF-8 JSON header, then the payload to the end of the buffer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytes.hpp"
#include "base/frame_json.hpp"
#include "base/result.hpp"

namespace quelt::frame {

struct StoreFrame {
  Json header;    // any JSON value; members keep the order of the text
  Bytes payload;  // copied out of the received buffer; may be empty
};

// The header text of a frame, a view into `bytes`. Fails with "store frame too short" (fewer
// than 4 bytes) or "store frame truncated" (fewer than 4 + n bytes).
Result<std::string_view> store_frame_header_text(std::span<const std::uint8_t> bytes);

// Decodes a frame: its header is read by the request-header reader (base/request_json.hpp),
// the one reader of every store frame, which refuses a header that is not exactly one JSON value
// (empty, bad syntax, invalid UTF-8, a byte-order mark, anything after the value but white
// space, nesting 128 deep or more). Pure: the input is never changed.
Result<StoreFrame> decode_store_frame(std::span<const std::uint8_t> bytes);

// The same frame read without copying its payload: a view into `bytes`, valid while they are.
struct StoreFrameView {
  Json header;
  std::span<const std::uint8_t> payload;
};
Result<StoreFrameView> decode_store_frame_view(std::span<const std::uint8_t> bytes);

// Writes the header as compact JSON, preceded by its byte length (32-bit little-endian) and
// followed by the payload. The output is sized once.
Bytes encode_store_frame(const Json &header, std::span<const std::uint8_t> payload = {});

}  // namespace quelt::frame
