#include "base/json_document.hpp"

#include <algorithm>

namespace quelt::json_io {

namespace {

// Builds the node tree from the parser's events. The parser reports values, not positions, so
// a cursor follows it through the text: every event stands for the next token after white
// space and separators, and the text up to that event is known to be well formed.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Builder(std::string_view text) : text_(text) {
    // The parser passes over a byte order mark at the start; so does the cursor.
    if (text_.starts_with("\xEF\xBB\xBF")) cursor_ = 3;
  }

  bool null() override { return scalar(nullptr, 4); }
  bool boolean(bool value) override { return scalar(value, value ? 4 : 5); }
  bool number_integer(number_integer_t value) override { return number(value); }
  bool number_unsigned(number_unsigned_t value) override { return number(value); }
  bool number_float(number_float_t value, const string_t &) override { return number(value); }
  bool string(string_t &value) override {
    size_t begin = next_token();
    size_t end = skip_string(begin);
    return add(make_scalar(std::move(value), begin, end));
  }
  bool binary(binary_t &) override { return false; }  // never produced from text

  bool start_object(std::size_t) override { return open(JsonDocNode::Shape::Object); }
  bool key(string_t &value) override {
    size_t begin = next_token();
    key_end_ = skip_string(begin);
    key_ = std::move(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonDocNode::Shape::Array); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string &,
                   const nlohmann::detail::exception &error) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error ..."
    std::string what = error.what();
    size_t colon = what.find(": ");
    message_ = colon == std::string::npos ? what : what.substr(colon + 2);
    // The parser counts the character it stopped at (and one more at the end of the text).
    error_offset_ = position;
    return false;
  }

  JsonDocNode root;
  bool has_root = false;
  std::string message_;
  size_t error_offset_ = 0;

 private:
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  size_t next_token() {
    while (cursor_ < text_.size() &&
           (is_blank(text_[cursor_]) || text_[cursor_] == ',' || text_[cursor_] == ':')) {
      ++cursor_;
    }
    return cursor_;
  }

  size_t skip_string(size_t begin) {
    size_t i = begin + 1;
    while (i < text_.size() && text_[i] != '"') i += text_[i] == '\\' ? 2 : 1;
    cursor_ = std::min(i + 1, text_.size());
    return cursor_;
  }

  static JsonDocNode make_scalar(nlohmann::json value, size_t begin, size_t end) {
    JsonDocNode node;
    node.scalar = std::move(value);
    node.begin = begin;
    node.end = end;
    return node;
  }

  bool scalar(nlohmann::json value, size_t length) {
    size_t begin = next_token();
    cursor_ = begin + length;
    return add(make_scalar(std::move(value), begin, cursor_));
  }

  template <class N>
  bool number(N value) {
    size_t begin = next_token();
    size_t i = begin;
    while (i < text_.size() &&
           std::string_view("+-0123456789.eE").find(text_[i]) != std::string_view::npos) {
      ++i;
    }
    cursor_ = i;
    return add(make_scalar(value, begin, i));
  }

  bool add(JsonDocNode node) {
    if (open_.empty()) {
      root = std::move(node);
      has_root = true;
      return true;
    }
    JsonDocNode &parent = *open_.back();
    if (parent.shape == JsonDocNode::Shape::Array) {
      parent.items.push_back(std::move(node));
    } else {
      parent.members.push_back({std::move(key_), key_end_, std::move(node)});
    }
    return true;
  }

  JsonDocNode *last_added() {
    if (open_.empty()) return &root;
    JsonDocNode &parent = *open_.back();
    if (parent.shape == JsonDocNode::Shape::Array) return &parent.items.back();
    return &parent.members.back().value;
  }

  bool open(JsonDocNode::Shape shape) {
    size_t begin = next_token();
    if (open_.size() >= kMaxJsonDepth) {
      message_ = "recursion limit exceeded";
      error_offset_ = begin + 1;
      return false;
    }
    cursor_ = begin + 1;
    JsonDocNode node;
    node.shape = shape;
    node.begin = begin;
    add(std::move(node));
    // Parents' child lists only grow at their ends while the child is open, so the
    // pointers on this stack stay valid.
    open_.push_back(last_added());
    return true;
  }

  bool close() {
    size_t at = next_token();
    cursor_ = at + 1;
    open_.back()->end = cursor_;
    open_.pop_back();
    return true;
  }

  std::string_view text_;
  size_t cursor_ = 0;
  std::vector<JsonDocNode *> open_;
  std::string key_;
  size_t key_end_ = 0;
};

}  // namespace

TextPosition JsonDocument::position(size_t offset) const {
  auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  size_t line = static_cast<size_t>(after - line_starts_.begin());  // line_starts_[0] == 0
  return {line, offset - line_starts_[line - 1]};
}

std::string JsonDocument::suffix(size_t offset) const {
  TextPosition p = position(offset);
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

Result<JsonDocument> parse_json_document(std::string_view text) {
  JsonDocument doc;
  doc.line_starts_.push_back(0);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') doc.line_starts_.push_back(i + 1);
  }
  Builder builder(text);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception &e) {  // the handler reports errors; this is a last guard
    return make_error(std::string(e.what()));
  }
  if (!ok || !builder.has_root) {
    std::string message = builder.message_.empty() ? "invalid JSON" : builder.message_;
    return make_error(message + doc.suffix(std::min(builder.error_offset_, text.size())));
  }
  doc.root_ = std::move(builder.root);
  return doc;
}

}  // namespace quelt::json_io
