// Readers of single JSON values by kind, with the messages that every record reader shares:
//   "invalid type: <found>, expected <wanted>"
//   "invalid value: integer `<n>`, expected <wanted>"
//   "invalid length <n>, expected <wanted>"
// each followed by the position suffix when the value came from a file's text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json_view.hpp"
#include "base/result.hpp"

namespace quelt::json_io {

using PairList = std::vector<std::pair<std::string, std::string>>;
using TextMap = std::map<std::string, std::string>;

// "invalid type: <found>, expected <wanted>" with the position where such a read stops.
Error invalid_type(const JsonView &value, std::string_view wanted);

Result<std::string> read_text(const JsonView &value);                    // "a string"
Result<bool> read_flag(const JsonView &value);                           // "a boolean"
Result<std::uint16_t> read_u16(const JsonView &value);                   // "u16"
Result<std::uint32_t> read_u32(const JsonView &value);                   // "u32"
Result<std::uint64_t> read_u64(const JsonView &value);                   // "u64"
Result<double> read_f64(const JsonView &value);                          // "f64": any number
Result<std::vector<std::string>> read_text_list(const JsonView &value);  // "a sequence"
// An array of [name, value] pairs of strings: "a tuple of size 2" for a pair.
Result<PairList> read_pair_list(const JsonView &value);
// An object of string values ("a map"); a later member with the same key replaces an earlier.
Result<TextMap> read_text_map(const JsonView &value);
Result<nlohmann::json> read_any(const JsonView &value);  // any value, null included
// Any value, keeping the member order of objects read from a text.
Result<nlohmann::ordered_json> read_any_ordered(const JsonView &value);
Result<std::filesystem::path> read_path(const JsonView &value);  // "path string"

template <class R>
using read_value_t = std::remove_cvref_t<decltype(std::declval<R &>().value())>;

// Null gives none; any other value is read by `Read`.
template <auto Read>
Result<std::optional<read_value_t<decltype(Read(std::declval<const JsonView &>()))>>> read_nullable(
    const JsonView &value) {
  using T = read_value_t<decltype(Read(value))>;
  if (value.is_null()) return std::optional<T>();
  QUELT_TRY(inner, Read(value));
  return std::optional<T>(std::move(inner));
}

// An array whose every element is read by `Read`, in order; the first failure ends the read.
template <auto Read>
Result<std::vector<read_value_t<decltype(Read(std::declval<const JsonView &>()))>>> read_list(
    const JsonView &value) {
  using T = read_value_t<decltype(Read(value))>;
  if (value.kind() != JsonKind::Array) return invalid_type(value, "a sequence");
  std::vector<T> out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    QUELT_TRY(element, Read(value.item(i)));
    out.push_back(std::move(element));
  }
  return out;
}

}  // namespace quelt::json_io
