// A JSON text parsed with the position of every value, for readers whose messages end with
// " at line <l> column <c>". Unlike a plain JSON value, the document keeps the members of an
// object in their order in the text, repeated keys included, so that a reader can refuse a
// repeated field. Nesting deeper than kMaxJsonDepth (127 levels) is refused.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_depth.hpp"
#include "base/result.hpp"

namespace quelt::json_io {

struct JsonDocMember;

struct JsonDocNode {
  enum class Shape { Scalar, Array, Object };
  Shape shape = Shape::Scalar;
  nlohmann::json scalar;               // null, boolean, number or string (Scalar only)
  std::vector<JsonDocNode> items;      // Array
  std::vector<JsonDocMember> members;  // Object, in text order
  size_t begin = 0;                    // byte offset of the value's first character
  size_t end = 0;                      // byte offset just after its last character
};

struct JsonDocMember {
  std::string key;
  size_t key_end = 0;  // byte offset just after the key's closing quote
  JsonDocNode value;
};

// 1-based line, and column = the number of bytes of that line read up to the offset.
struct TextPosition {
  size_t line = 1;
  size_t column = 0;
};

// Whether a UTF-8 byte order mark may open the text (it is then passed over; positions still
// count its three bytes).
enum class ByteOrderMark { Skip, Refuse };

class JsonDocument {
 public:
  const JsonDocNode &root() const { return root_; }
  TextPosition position(size_t offset) const;
  // " at line <l> column <c>" for the offset.
  std::string suffix(size_t offset) const;

 private:
  friend Result<JsonDocument> parse_json_document(std::string_view text, ByteOrderMark bom);
  JsonDocNode root_;
  std::vector<size_t> line_starts_;
};

// Parses exactly one JSON value (white space around it allowed): UTF-8 text, strings checked,
// integers kept apart from fractions and exponents, numbers beyond a double refused. A malformed
// text fails with the fault ("EOF while parsing a value", "trailing characters", "expected `,`
// or `]`", ...) followed by the position suffix.
Result<JsonDocument> parse_json_document(std::string_view text,
                                         ByteOrderMark bom = ByteOrderMark::Skip);

}  // namespace quelt::json_io
