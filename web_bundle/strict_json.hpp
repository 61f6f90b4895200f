// A small strict JSON reader for the web-bundle records (boot state, manifest, signature file).
// It keeps what a generic JSON library hides and these records need: integers apart from
// fractions and exponents, members in their order with repeats, and the line and column at
// which each value ends, for error messages of the form "... at line 3 column 14".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace quelt::web_bundle::json {

struct Value {
  enum class Kind { Null, Bool, UInt, NegInt, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t uint = 0;  // Kind::UInt
  std::int64_t sint = 0;   // Kind::NegInt
  double number = 0;       // every number kind, as a double
  std::string text;        // Kind::String; the number's source text for numbers
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;  // in source order, repeats kept
  std::size_t line = 1;                                // position of the value's last character
  std::size_t column = 0;
};

// Parses exactly one JSON value; only white space may follow it. Nesting is limited to 128
// levels. Errors read "<what> at line <l> column <c>".
Result<Value> parse(std::span<const std::uint8_t> bytes);
Result<Value> parse(std::string_view text);

// Text that names a value's kind in type errors, e.g. `integer `-1``, `string "x"`, `map`.
std::string describe(const Value &v);
// " at line <l> column <c>" for a value.
std::string position(const Value &v);

// Binds the members of a record given as an object, or as an array of the member values in
// declaration order, to one slot per field (nullptr when absent). Unknown members are skipped.
// Errors: "duplicate field `x`", "missing field `x`", "invalid length <n>, expected struct
// <Name> with <k> elements", "invalid type: <kind>, expected struct <Name>", each with the
// position appended.
struct FieldSpec {
  std::string_view name;
  bool required;
};
Result<std::vector<const Value *>> bind_record(const Value &v, std::string_view struct_name,
                                               std::span<const FieldSpec> fields);

// Typed readers for one field value; errors name the expected type and carry the position.
Result<std::uint64_t> read_u64(const Value &v);
Result<std::uint32_t> read_u32(const Value &v);
Result<double> read_f64(const Value &v);
Result<std::string> read_string(const Value &v);

}  // namespace quelt::web_bundle::json
