#include "store/store_frame.hpp"

#include <fmt/format.h>

#include <cstring>
#include <string>
#include <string_view>

namespace quelt::store {
namespace {

// Returns the byte offset at which nesting reaches kMaxHeaderDepth, or npos. Strings are skipped
// so that brackets inside them do not count. The scan only guards the depth; syntax is the
// parser's business.
std::size_t find_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth >= kMaxHeaderDepth) return i;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return std::string_view::npos;
}

}  // namespace

Result<StoreFrame> decode_store_frame(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return make_error("store frame too short");
  std::uint64_t n = std::uint64_t{bytes[0]} | (std::uint64_t{bytes[1]} << 8) |
                    (std::uint64_t{bytes[2]} << 16) | (std::uint64_t{bytes[3]} << 24);
  if (bytes.size() - 4 < n) return make_error("store frame truncated");
  std::string_view text(reinterpret_cast<const char *>(bytes.data()) + 4,
                        static_cast<std::size_t>(n));
  if (std::size_t at = find_too_deep(text); at != std::string_view::npos) {
    return make_error(fmt::format("recursion limit exceeded at byte {} of the header", at + 1));
  }
  StoreFrame frame;
  try {
    frame.header = Json::parse(text.begin(), text.end());
  } catch (const Json::exception &e) {
    return make_error(e.what());
  }
  frame.payload.assign(bytes.begin() + 4 + static_cast<std::ptrdiff_t>(n), bytes.end());
  return frame;
}

Bytes encode_store_frame(const Json &header, std::span<const std::uint8_t> payload) {
  // Invalid UTF-8 in a string is replaced rather than thrown on: the writer never fails.
  std::string text = header.dump(-1, ' ', false, Json::error_handler_t::replace);
  auto n = static_cast<std::uint32_t>(text.size());
  Bytes out(4 + text.size() + payload.size());
  out[0] = static_cast<std::uint8_t>(n);
  out[1] = static_cast<std::uint8_t>(n >> 8);
  out[2] = static_cast<std::uint8_t>(n >> 16);
  out[3] = static_cast<std::uint8_t>(n >> 24);
  std::memcpy(out.data() + 4, text.data(), text.size());
  if (!payload.empty()) std::memcpy(out.data() + 4 + text.size(), payload.data(), payload.size());
  return out;
}

}  // namespace quelt::store
