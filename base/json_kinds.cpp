/*
 * Reads single JSON values into C++ types, checking the kind before taking the value. The readers
 * share a few helpers that build the failure messages, so wording and position suffix stay the
 * same among them. List and pair readers are built from the text reader and pass its failure on
 * unchanged, so the message tells of the inner value and not of the container.
 */
#include "base/json_kinds.hpp"

#include <fmt/format.h>

#include <limits>

namespace quelt::json_io {

Error invalid_type(const JsonView &value, std::string_view wanted) {
  return make_error(fmt::format("invalid type: {}, expected {}{}", found_text(value), wanted,
                                value.suffix_wrong_kind()));
}

namespace {

template <class T>
Result<T> read_unsigned(const JsonView &value, std::string_view wanted) {
  // A number with a fraction or exponent is a wrong type here, not a wrong value.
  if (value.kind() != JsonKind::Integer) return invalid_type(value, wanted);
  // Tested before the unsigned read so that the message can show the number with its sign.
  if (value.negative()) {
    return make_error(fmt::format("invalid value: integer `{}`, expected {}{}",
                                  value.signed_value(), wanted, value.suffix_after()));
  }
  std::uint64_t n = value.unsigned_value();
  // Keeps the cast below from dropping high bits: 70000 read as u16 fails instead of becoming
  // 4464. For 64 bits the test cannot be true.
  if (n > std::numeric_limits<T>::max()) {
    return make_error(
        fmt::format("invalid value: integer `{}`, expected {}{}", n, wanted, value.suffix_after()));
  }
  return static_cast<T>(n);
}

Error invalid_length(const JsonView &value, size_t length, std::string_view wanted) {
  return make_error(
      fmt::format("invalid length {}, expected {}{}", length, wanted, value.suffix_after()));
}

}  // namespace

Result<std::string> read_text(const JsonView &value) {
  if (value.kind() != JsonKind::String) return invalid_type(value, "a string");
  return value.string();
}

Result<bool> read_flag(const JsonView &value) {
  if (value.kind() != JsonKind::Boolean) return invalid_type(value, "a boolean");
  return value.boolean();
}

Result<std::uint16_t> read_u16(const JsonView &value) {
  return read_unsigned<std::uint16_t>(value, "u16");
}
Result<std::uint32_t> read_u32(const JsonView &value) {
  return read_unsigned<std::uint32_t>(value, "u32");
}
Result<std::uint64_t> read_u64(const JsonView &value) {
  return read_unsigned<std::uint64_t>(value, "u64");
}

Result<double> read_f64(const JsonView &value) {
  JsonKind k = value.kind();
  // Integers are accepted too, though a double cannot hold every one beyond 2^53 exactly.
  if (k != JsonKind::Integer && k != JsonKind::Float) return invalid_type(value, "f64");
  return value.number();
}

Result<std::vector<std::string>> read_text_list(const JsonView &value) {
  return read_list<read_text>(value);
}

Result<PairList> read_pair_list(const JsonView &value) {
  if (value.kind() != JsonKind::Array) return invalid_type(value, "a sequence");
  PairList out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    JsonView pair = value.item(i);
    if (pair.kind() != JsonKind::Array) return invalid_type(pair, "a tuple of size 2");
    // Checked before the items are read, since item(1) needs a second element.
    if (pair.size() < 2) return invalid_length(pair, pair.size(), "a tuple of size 2");
    QUELT_TRY(name, read_text(pair.item(0)));
    QUELT_TRY(text, read_text(pair.item(1)));
    // Surplus elements are refused only after the first two were read, so ["a", 1, "c"] reports
    // the 1 as a wrong type, not the length.
    if (pair.size() > 2) return invalid_length(pair, pair.size(), "fewer elements in array");
    out.emplace_back(std::move(name), std::move(text));
  }
  return out;
}

Result<TextMap> read_text_map(const JsonView &value) {
  if (value.kind() != JsonKind::Object) return invalid_type(value, "a map");
  TextMap out;
  for (const auto &member : value.members()) {
    // One value that is not a string, null included, fails the whole map.
    QUELT_TRY(text, read_text(member.value));
    out.insert_or_assign(std::string(member.key), std::move(text));
  }
  return out;
}

// Sets no condition on the kind; the Result return lets it serve as `Read` in read_list and
// read_nullable, which call value() on what it returns.
Result<nlohmann::json> read_any(const JsonView &value) {
  return value.to_json();
}

Result<nlohmann::ordered_json> read_any_ordered(const JsonView &value) {
  return value.to_ordered_json();
}

Result<std::filesystem::path> read_path(const JsonView &value) {
  // Not passed through read_text, because the message must name a "path string".
  if (value.kind() != JsonKind::String) return invalid_type(value, "path string");
  return std::filesystem::path(value.string());
}

}  // namespace quelt::json_io
