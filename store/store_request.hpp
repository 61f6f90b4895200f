// A decoded `store_call` request: the frame's bytes, its header read into a compact document,
// and the payload as a range of the same bytes (write batches bind content straight from it).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/request_json.hpp"
#include "base/result.hpp"
#include "base/store_frame.hpp"

namespace quelt::store {

using frame::Json;
using frame::JsonRef;
using frame::RequestJsonDoc;

struct StoreRequest {
  Bytes bytes;
  std::unique_ptr<RequestJsonDoc> doc;
  std::span<const std::uint8_t> payload;

  JsonRef header() const { return doc->root(); }
};

// Decodes a request frame with the checks and messages of `decode_store_frame` ("store frame
// too short", "store frame truncated", the header reader's message), without copying the payload.
Result<StoreRequest> decode_store_request(Bytes bytes);

// A request from a header value and a payload (for tests and tools).
Result<StoreRequest> make_store_request(const Json &header,
                                        std::span<const std::uint8_t> payload = {});

}  // namespace quelt::store
