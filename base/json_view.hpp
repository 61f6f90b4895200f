// A read-only view of a JSON value for the record readers: either a value already parsed (a
// command's arguments, a frame head), whose messages carry no position, or a node of a
// JsonDocument read from a file's text, whose messages end with " at line <l> column <c>".
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_document.hpp"

namespace quelt::json_io {

enum class JsonKind { Null, Boolean, Integer, Float, String, Array, Object };

struct JsonViewMember;

class JsonView {
 public:
  explicit JsonView(const nlohmann::json &value) : value_(&value) {}
  // A value parsed with its members in the order they came (a page's call arguments).
  explicit JsonView(const nlohmann::ordered_json &value) : ordered_(&value) {}
  JsonView(const JsonDocNode &node, const JsonDocument &doc) : node_(&node), doc_(&doc) {}

  JsonKind kind() const;
  bool is_null() const { return kind() == JsonKind::Null; }

  // Valid for the matching kind only.
  bool boolean() const;
  bool negative() const;                 // Integer: below zero
  std::uint64_t unsigned_value() const;  // Integer, not negative
  std::int64_t signed_value() const;     // Integer, negative
  double number() const;                 // Integer or Float
  const std::string &string() const;

  // Array elements and object members (in the order given; repeated keys kept for documents).
  size_t size() const;
  JsonView item(size_t index) const;
  std::vector<JsonViewMember> members() const;

  // The value as a plain JSON value (for fields that keep any JSON).
  nlohmann::json to_json() const;
  // The same, keeping the members of objects read from a text in their text order.
  nlohmann::ordered_json to_ordered_json() const;

  // Position suffixes; empty for values without a text.
  std::string suffix_after() const;            // just after the value
  std::string suffix_at_start() const;         // where the value begins
  std::string suffix_at(size_t offset) const;  // any text offset
  // Where a reader that met a value of the wrong kind stops: before an array or object,
  // after any other value.
  std::string suffix_wrong_kind() const;

 private:
  const nlohmann::json &scalar() const { return node_ ? node_->scalar : *value_; }
  // Calls `f` with the parsed value (ordered or not) or the document node's scalar.
  template <class F>
  decltype(auto) visit(F f) const {
    if (ordered_ != nullptr) return f(*ordered_);
    return f(scalar());
  }

  const nlohmann::json *value_ = nullptr;
  const nlohmann::ordered_json *ordered_ = nullptr;
  const JsonDocNode *node_ = nullptr;
  const JsonDocument *doc_ = nullptr;
};

struct JsonViewMember {
  std::string_view key;
  JsonView value;
  size_t key_end = 0;  // text offset just after the key (documents only)
};

// The text that names a value met in place of the expected one: "null", "boolean `true`",
// "integer `-5`", "floating point `443.0`", "string \"443\"", "sequence" or "map".
std::string found_text(const JsonView &value);

// A double in its shortest form that reads back the same, with ".0" on whole numbers.
std::string shortest_double(double value);

}  // namespace quelt::json_io
