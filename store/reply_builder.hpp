// Writes a reply frame's compact JSON header straight into the frame's buffer, for replies
// whose headers grow with the data (lists of texts, entry rows). The output is byte for byte
// what `encode_store_frame` writes for the same header.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "store/store_frame.hpp"

namespace quelt::store {

class ReplyBuilder {
 public:
  ReplyBuilder() : out_(4) {}

  // JSON punctuation or other text taken as it is.
  void raw(std::string_view text) { out_.insert(out_.end(), text.begin(), text.end()); }
  void raw(char c) { out_.push_back(static_cast<std::uint8_t>(c)); }
  // A JSON string: quotation mark, backslash and control characters escaped.
  void string(std::string_view text);
  void number(std::uint64_t value);

  // Sets the header length and appends the payload.
  Bytes finish(std::span<const std::uint8_t> payload = {});

 private:
  Bytes out_;
};

}  // namespace quelt::store
