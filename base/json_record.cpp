/*
 * Matches a JSON object or array against a table of fields and hands each matching element to a
 * callback. An object is walked by its members, an array by the table, so element i goes to field
 * i. The first error ends the read, and what the callback stored before it stays stored.
 */
#include "base/json_record.hpp"

#include <fmt/format.h>

#include <vector>

namespace quelt::json_io::detail {

Status read_fields(const JsonView &value, std::string_view name, std::span<const FieldInfo> fields,
                   const std::function<Status(size_t, const JsonView &)> &read_field) {
  const JsonKind kind = value.kind();
  if (kind == JsonKind::Object) {
    std::vector<bool> given(fields.size(), false);
    for (const auto &member : value.members()) {
      size_t i = 0;
      while (i < fields.size() && fields[i].key != member.key) ++i;
      if (i == fields.size()) continue;
      // Tested before the value is read, so a repeated key is reported even when its second value
      // would not read.
      if (given[i]) {
        return make_error(
            fmt::format("duplicate field `{}`{}", member.key, value.suffix_at(member.key_end)));
      }
      given[i] = true;
      QUELT_CHECK(read_field(i, member.value));
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!given[i] && fields[i].presence == Presence::Required) {
        return make_error(fmt::format("missing field `{}`{}", fields[i].key, value.suffix_after()));
      }
    }
    return {};
  }
  if (kind == JsonKind::Array) {
    const size_t length = value.size();
    for (size_t i = 0; i < fields.size(); ++i) {
      // With three fields and two elements, i reaches 2: a defaulted field is passed over, while
      // an optional one fails like a required one.
      if (i >= length) {
        if (fields[i].presence == Presence::Defaulted) continue;
        return make_error(fmt::format("invalid length {}, expected struct {} with {} elements{}", i,
                                      name, fields.size(), value.suffix_after()));
      }
      QUELT_CHECK(read_field(i, value.item(i)));
    }
    if (length > fields.size()) {
      return make_error(fmt::format("invalid length {}, expected fewer elements in array{}", length,
                                    value.suffix_after()));
    }
    return {};
  }
  return invalid_type(value, fmt::format("struct {}", name));
}

}  // namespace quelt::json_io::detail
