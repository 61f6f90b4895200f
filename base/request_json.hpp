// A compact, read-only JSON document for the headers of store requests. Large write batches
// carry headers of several megabytes; this reader parses them in one pass without building a
// tree of heap objects: strings are views into the request text (or into one buffer when they
// hold escapes), numbers are decoded in place, and members keep the order of the text (a name
// given twice keeps its first position and its last value).
//
// It accepts exactly the JSON grammar (RFC 8259): UTF-8 text, one value, white space around it,
// nesting of at most 127 levels (base/json_depth.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/frame_json.hpp"
#include "base/result.hpp"

namespace quelt::frame {

class RequestJsonDoc;

// A reference to one value of a document. Cheap to copy; valid while the document lives.
class JsonRef {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };

  JsonRef() = default;

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }
  // A JSON number written without fraction or exponent that fits 64 bits: negative ones are
  // Int, the others Uint. Anything else numeric is Float.
  bool is_integer() const { return kind() == Kind::Int || kind() == Kind::Uint; }
  bool is_number() const { return is_integer() || kind() == Kind::Float; }

  bool as_bool() const;
  std::int64_t as_int() const;    // Kind::Int
  std::uint64_t as_uint() const;  // Kind::Uint
  double as_double() const;       // any number
  std::string_view as_string() const;

  // Arrays and objects: the number of elements / members.
  std::size_t size() const;
  // Array element i.
  JsonRef at(std::size_t i) const;
  // Object member i (in text order) and its name.
  std::string_view key_at(std::size_t i) const;
  JsonRef value_at(std::size_t i) const;
  // The member of that name; none for a missing member or a value that is not an object.
  std::optional<JsonRef> find(std::string_view name) const;

  // The same value as a generic JSON value (for tests and small replies).
  Json to_json() const;

 private:
  friend class RequestJsonDoc;
  JsonRef(const RequestJsonDoc *doc, std::uint32_t node) : doc_(doc), node_(node) {}
  const RequestJsonDoc *doc_ = nullptr;
  std::uint32_t node_ = 0;
};

class RequestJsonDoc {
 public:
  // Parses `text`, which must outlive the document (strings may point into it). Fails with a
  // message that names the byte position.
  static Result<std::unique_ptr<RequestJsonDoc>> parse(std::string_view text);

  JsonRef root() const { return JsonRef(this, 0); }

 private:
  friend class JsonRef;
  friend class RequestJsonParser;
  struct Node {
    JsonRef::Kind kind = JsonRef::Kind::Null;
    std::uint32_t count = 0;  // children of an array or object
    std::uint32_t first = 0;  // index into items_ / members_
    union {
      bool b;
      std::int64_t i;
      std::uint64_t u;
      double d;
    } num{};
    std::string_view str;
  };
  struct Member {
    std::string_view key;
    std::uint32_t value;
  };
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> items_;
  std::vector<Member> members_;
  std::string unescaped_;  // reserved once: views into it stay valid
};

// "null", "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"", "sequence",
// "map": what a value found in place of an expected one is called.
std::string describe_json_value(JsonRef value);
std::string invalid_type_text(JsonRef found, std::string_view expected);
std::string invalid_value_text(JsonRef found, std::string_view expected);

}  // namespace quelt::frame
