// Writes a reply frame's compact JSON header straight into the frame's buffer, for replies
// whose headers grow with the data (lists of texts, entry rows). The output is byte for byte
// what `encode_store_frame` writes for the same header.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "base/store_frame.hpp"

namespace quelt::store {

class ReplyBuilder {
 public:
  ReplyBuilder() : out_(4096), len_(4) {}

  // JSON punctuation or other text taken as it is.
  void raw(std::string_view text) {
    std::uint8_t *dst = room(text.size());
    std::memcpy(dst, text.data(), text.size());
    len_ += text.size();
  }
  void raw(char c) {
    *room(1) = static_cast<std::uint8_t>(c);
    ++len_;
  }
  // A JSON string: quotation mark, backslash and control characters escaped.
  void string(std::string_view text);
  void number(std::uint64_t value);

  // Sets the header length and appends the payload.
  Bytes finish(std::span<const std::uint8_t> payload = {});

 private:
  // Makes room for n more bytes and returns where they go.
  std::uint8_t *room(std::size_t n) {
    if (out_.size() - len_ < n) out_.resize(std::max(out_.size() * 2, len_ + n));
    return out_.data() + len_;
  }

  Bytes out_;        // sized ahead; only the first len_ bytes are written
  std::size_t len_;  // bytes written, the 4 length bytes included
};

}  // namespace quelt::store
