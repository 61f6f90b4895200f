#include "base/json_write.hpp"

#include <cmath>

namespace quelt::json_io {

std::string dump_compact(const OrderedJson &value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_pretty(const OrderedJson &value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

OrderedJson f64_value(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

Result<OrderedJson> path_value(const std::filesystem::path &path) {
  const std::string &text = path.native();
  if (!is_valid_utf8(text)) return make_error("path contains invalid UTF-8 characters");
  return OrderedJson(text);
}

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    std::uint32_t cp;
    std::uint32_t min;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace quelt::json_io
