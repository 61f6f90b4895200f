// Bytes of a command's request body and bytes as a command's reply. The page sends a binary
// body as the raw request body, as a JSON string of padded Base64 text, or as a JSON array of
// byte values; a reply of bytes is the JSON text of a string holding their Base64 text.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace quelt {

// Largest body of one command call either way, the JSON text of a reply included.
inline constexpr std::size_t kMaxIpcBody = 1024u << 20;
// The most bytes one reply of bytes may carry: their Base64 text, with room to spare for a
// frame's header, stays within kMaxIpcBody.
inline constexpr std::size_t kMaxIpcReplyBytes = kMaxIpcBody / 4 * 3 - (64u << 10);

// The bytes of a body: a view of a raw body where it lies, or a buffer decoded from JSON.
class BodyBytes {
 public:
  explicit BodyBytes(ByteView raw) : data_(raw) {}
  explicit BodyBytes(Bytes decoded) : data_(std::move(decoded)) {}

  ByteView bytes() const {
    if (auto view = std::get_if<ByteView>(&data_)) return *view;
    return std::get<Bytes>(data_);
  }

 private:
  std::variant<ByteView, Bytes> data_;
};

// A raw body: taken unchanged (also when empty), without copying.
BodyBytes ipc_body_bytes(ByteView raw);

// A JSON body: a string of canonical Base64 ("expected base64"), an array of integers 0..255
// ("expected a byte array"); any other value fails with "expected a binary frame".
Result<BodyBytes> ipc_body_bytes(const nlohmann::ordered_json &body);
Result<BodyBytes> ipc_body_bytes(const nlohmann::json &body);

// The JSON text of a string with the Base64 text of the bytes, quotes included.
std::string bytes_to_json_base64(ByteView bytes);

}  // namespace quelt
