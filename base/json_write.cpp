/*
 * Builds JSON values from doubles and paths, and turns finished values into text.
 */
#include "base/json_write.hpp"

#include <cmath>

#include "base/utf8_valid.hpp"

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
  // Checked here because dumping would replace the bad bytes with U+FFFD and so name a different
  // path.
  if (!is_valid_utf8(text)) return make_error("path contains invalid UTF-8 characters");
  return OrderedJson(text);
}

}  // namespace quelt::json_io
