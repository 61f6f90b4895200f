/*
 * Turns a command's request body into bytes, and bytes into the JSON text of a reply. A raw body
 * is only viewed, so its memory must outlive the result; a JSON body goes through one template
 * shared by both JSON types and ends in a buffer that the result owns.
 */
#include "base/ipc_body.hpp"

namespace quelt {

BodyBytes ipc_body_bytes(ByteView raw) {
  return BodyBytes(raw);
}

namespace {

template <class Json>
Result<BodyBytes> json_body_bytes(const Json &body) {
  if (body.is_string()) {
    auto decoded = base64_decode(body.template get_ref<const std::string &>());
    if (!decoded.ok()) return make_error("expected base64");
    return BodyBytes(std::move(decoded).value());
  }
  if (body.is_array()) {
    Bytes bytes;
    bytes.reserve(body.size());
    for (const auto &element : body) {
      // is_number_integer() also holds for unsigned numbers, so this test comes first; a float
      // such as 1.0 matches neither and is refused.
      if (element.is_number_unsigned()) {
        auto value = element.template get<std::uint64_t>();
        if (value > 255) return make_error("expected a byte array");
        bytes.push_back(static_cast<std::uint8_t>(value));
      } else if (element.is_number_integer()) {
        auto value = element.template get<std::int64_t>();
        if (value < 0 || value > 255) return make_error("expected a byte array");
        bytes.push_back(static_cast<std::uint8_t>(value));
      } else {
        return make_error("expected a byte array");
      }
    }
    return BodyBytes(std::move(bytes));
  }
  return make_error("expected a binary frame");
}

}  // namespace

Result<BodyBytes> ipc_body_bytes(const nlohmann::ordered_json &body) {
  return json_body_bytes(body);
}

Result<BodyBytes> ipc_body_bytes(const nlohmann::json &body) {
  return json_body_bytes(body);
}

// Sized once and written in place: an answer of tens of megabytes is not built and then
// copied (twice) into its quotes.
std::string bytes_to_json_base64(ByteView bytes) {
  // Filling with quotes sets both ends at once, and encoding from offset 1 leaves them standing.
  std::string text(base64_encoded_size(bytes.size()) + 2, '"');
  base64_encode_to(bytes, text.data() + 1);
  return text;
}

}  // namespace quelt
