/*
 * Builds the error texts for JSON that does not fit what was expected. One function names the
 * value found, by its stored type and usually its content, and the type and value messages embed
 * that name.
 */
#include "store/json_reader_errors.hpp"

#include <fmt/format.h>

namespace quelt::store {

std::string describe_json_value(const Json &value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: {
      double d = value.get<double>();
      // Whole numbers keep a ".0" so that they read as floating point.
      std::string text = fmt::format("{}", d);
      // The "n" in the search set catches "nan" and "inf", and "e" catches exponents, so "5"
      // becomes "5.0" while "2.5", "1e+20" and "inf" stay untouched.
      if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
      return fmt::format("floating point `{}`", text);
    }
    case Json::value_t::string:
      // Dumping the text as JSON supplies the quotation marks and escapes inner ones, so a"b reads
      // as "a\"b".
      return fmt::format("string {}", Json(value.get_ref<const std::string &>()).dump());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

std::string invalid_type_text(const Json &found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_value_text(const Json &found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected);
}

std::string missing_field_text(std::string_view name) {
  return fmt::format("missing field `{}`", name);
}

}  // namespace quelt::store
