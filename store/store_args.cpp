#include "store/store_args.hpp"

#include <fmt/format.h>

#include "store/json_reader_errors.hpp"

namespace quelt::store {

const Json *find_member(const Json &header, std::string_view name) {
  if (!header.is_object()) return nullptr;
  auto it = header.find(name);
  return it == header.end() ? nullptr : &*it;
}

Result<std::string_view> store_string_arg(const Json &header, std::string_view name) {
  const Json *v = find_member(header, name);
  if (v == nullptr || !v->is_string())
    return make_error(fmt::format("store call: missing {}", name));
  return std::string_view(v->get_ref<const std::string &>());
}

Result<std::vector<std::string_view>> store_ids_arg(const Json &header) {
  static const Json null_value;
  const Json *v = find_member(header, "ids");
  if (v == nullptr) v = &null_value;
  if (!v->is_array()) {
    return make_error(fmt::format("store call: ids: {}", invalid_type_text(*v, "a sequence")));
  }
  std::vector<std::string_view> ids;
  ids.reserve(v->size());
  for (const Json &element : *v) {
    if (!element.is_string()) {
      return make_error(fmt::format("store call: ids: {}", invalid_type_text(element, "a string")));
    }
    ids.emplace_back(element.get_ref<const std::string &>());
  }
  return ids;
}

std::optional<std::int64_t> store_int64_arg(const Json &header, std::string_view name) {
  const Json *v = find_member(header, name);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

}  // namespace quelt::store
