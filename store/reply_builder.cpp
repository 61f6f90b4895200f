#include "store/reply_builder.hpp"

#include <charconv>
#include <cstring>

namespace quelt::store {

namespace {

// True when one of the 8 bytes is below 0x20, a quotation mark or a backslash.
bool word_needs_escape(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  bool control = ((x - kOnes * 0x20) & ~x & kHigh) != 0;
  return control || has_zero(x ^ (kOnes * '"')) || has_zero(x ^ (kOnes * '\\'));
}

}  // namespace

void ReplyBuilder::string(std::string_view text) {
  out_.push_back('"');
  const char *run = text.data();
  const char *end = text.data() + text.size();
  for (const char *p = run; p != end; ++p) {
    // Whole words without anything to escape are passed over at once.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (word_needs_escape(word)) break;
      p += 8;
    }
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.insert(out_.end(), run, p);
    run = p + 1;
    out_.push_back('\\');
    switch (c) {
      case '"':
        out_.push_back('"');
        break;
      case '\\':
        out_.push_back('\\');
        break;
      case '\b':
        out_.push_back('b');
        break;
      case '\f':
        out_.push_back('f');
        break;
      case '\n':
        out_.push_back('n');
        break;
      case '\r':
        out_.push_back('r');
        break;
      case '\t':
        out_.push_back('t');
        break;
      default: {
        static const char kHex[] = "0123456789abcdef";
        const std::uint8_t u[] = {'u', '0', '0', static_cast<std::uint8_t>(kHex[c >> 4]),
                                  static_cast<std::uint8_t>(kHex[c & 15])};
        out_.insert(out_.end(), u, u + 5);
      }
    }
  }
  out_.insert(out_.end(), run, end);
  out_.push_back('"');
}

void ReplyBuilder::number(std::uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.insert(out_.end(), buf, r.ptr);
}

Bytes ReplyBuilder::finish(std::span<const std::uint8_t> payload) {
  auto n = static_cast<std::uint32_t>(out_.size() - 4);
  out_[0] = static_cast<std::uint8_t>(n);
  out_[1] = static_cast<std::uint8_t>(n >> 8);
  out_[2] = static_cast<std::uint8_t>(n >> 16);
  out_[3] = static_cast<std::uint8_t>(n >> 24);
  out_.insert(out_.end(), payload.begin(), payload.end());
  return std::move(out_);
}

}  // namespace quelt::store
