/*
 * Reads single arguments out of a request header, reporting a bad text or id list as an error and
 * a bad integer as no value. Texts come back as views, not copies.
 */
#include "store/store_args.hpp"

#include <fmt/format.h>

namespace quelt::store {

Result<std::string_view> store_string_arg(JsonRef header, std::string_view name) {
  auto v = header.find(name);
  if (!v || !v->is_string()) return make_error(fmt::format("store call: missing {}", name));
  return v->as_string();
}

Result<std::vector<std::string_view>> store_ids_arg(JsonRef header) {
  auto v = header.find("ids");
  if (!v) return make_error("store call: ids: invalid type: null, expected a sequence");
  if (!v->is_array()) {
    return make_error(fmt::format("store call: ids: {}", invalid_type_text(*v, "a sequence")));
  }
  std::vector<std::string_view> ids;
  ids.reserve(v->size());
  for (std::size_t i = 0; i < v->size(); ++i) {
    // One element of another type fails the whole list, so ["a", 1] gives an error and not a list
    // with just "a".
    JsonRef element = v->at(i);
    if (!element.is_string()) {
      return make_error(fmt::format("store call: ids: {}", invalid_type_text(element, "a string")));
    }
    ids.push_back(element.as_string());
  }
  return ids;
}

std::optional<std::int64_t> store_int64_arg(JsonRef header, std::string_view name) {
  auto v = header.find(name);
  if (!v) return std::nullopt;
  if (v->kind() == JsonRef::Kind::Int) return v->as_int();
  // The comparison is made unsigned, before the cast, so the cast cannot change the value:
  // 9223372036854775807 is returned, while 9223372036854775808 is none.
  if (v->kind() == JsonRef::Kind::Uint && v->as_uint() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(v->as_uint());
  }
  return std::nullopt;
}

}  // namespace quelt::store
