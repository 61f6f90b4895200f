#include "base/json_parse.hpp"

#include <algorithm>
#include <string>

namespace quelt::json_io {

namespace {

// The library's tree builder with a depth count: a container that opens beyond the limit stops
// the reader (returning false from a callback ends the parse).
template <class Json>
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  explicit DepthLimitedBuilder(Json &root) : Base(root, false) {}

  bool start_object(std::size_t size) { return open() && Base::start_object(size); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t size) { return open() && Base::start_array(size); }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e) {
    // "[json.exception.parse_error.101] parse error at ...": the library's tag is left out.
    std::string what = e.what();
    if (auto tag_end = what.find("] "); what.starts_with("[json.") && tag_end != std::string::npos)
      what.erase(0, tag_end + 2);
    error_ = std::move(what);
    return false;
  }

  const std::string &error() const { return error_; }

 private:
  bool open() {
    if (++depth_ <= kMaxJsonDepth) return true;
    error_ = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return false;
  }

  std::size_t depth_ = 0;
  std::string error_;
};

// The library's reader takes a NUL byte for the end of the input, so a value followed by NUL
// and more text would pass whole. JSON has no NUL outside a string and none raw inside one.
Status no_nul_byte(std::string_view text) {
  const auto nul = text.find('\0');
  if (nul == std::string_view::npos) return {};
  const auto before = text.substr(0, nul);
  const auto line = std::count(before.begin(), before.end(), '\n') + 1;
  const auto line_start = before.rfind('\n');
  const auto column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
  return make_error("parse error at line " + std::to_string(line) + ", column " +
                    std::to_string(column) + ": a NUL byte");
}

template <class Json>
Result<Json> parse_limited(std::string_view text) {
  if (Status whole = no_nul_byte(text); !whole) return std::move(whole).take_error();
  Json root;
  DepthLimitedBuilder<Json> builder(root);
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
    return make_error(builder.error().empty() ? std::string("not JSON") : builder.error());
  }
  return root;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_blank(std::string_view text, std::size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

// Just after the string that opens at `at` (its quote).
std::size_t after_string(std::string_view text, std::size_t at) {
  for (++at; at < text.size() && text[at] != '"'; ++at)
    if (text[at] == '\\') ++at;
  return std::min(at + 1, text.size());
}

// Just after the value that begins at `at`; containers are passed over by counting brackets
// outside strings, without recursion.
std::size_t after_value(std::string_view text, std::size_t at) {
  if (at >= text.size()) return at;
  if (text[at] == '"') return after_string(text, at);
  if (text[at] != '{' && text[at] != '[') {
    while (at < text.size() && !is_blank(text[at]) && text[at] != ',' && text[at] != '}' &&
           text[at] != ']')
      ++at;
    return at;
  }
  std::size_t depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      at = after_string(text, at);
      continue;
    }
    ++at;
    if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      break;
    }
  }
  return at;
}

bool key_is(std::string_view quoted, std::string_view key) {
  if (quoted.size() < 2) return false;
  if (quoted.find('\\') == std::string_view::npos)
    return quoted.substr(1, quoted.size() - 2) == key;
  auto decoded = parse_json(quoted);
  return decoded.ok() && decoded->is_string() && decoded->get_ref<const std::string &>() == key;
}

}  // namespace

bool is_json_text(std::string_view text) {
  // The library's acceptor keeps its nesting on a stack of its own, not the call stack.
  return no_nul_byte(text).ok() && nlohmann::json::accept(text.begin(), text.end());
}

std::optional<std::string_view> member_text(std::string_view text, std::string_view key) {
  std::size_t at = skip_blank(text, 0);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  std::optional<std::string_view> found;
  for (at = skip_blank(text, at + 1); at < text.size() && text[at] == '"';) {
    const std::size_t key_end = after_string(text, at);
    const std::string_view quoted = text.substr(at, key_end - at);
    at = skip_blank(text, key_end);
    if (at >= text.size() || text[at] != ':') break;
    const std::size_t begin = skip_blank(text, at + 1);
    const std::size_t end = after_value(text, begin);
    if (key_is(quoted, key)) found = text.substr(begin, end - begin);
    at = skip_blank(text, end);
    if (at >= text.size() || text[at] != ',') break;
    at = skip_blank(text, at + 1);
  }
  return found;
}

Result<nlohmann::json> parse_json(std::string_view text) {
  return parse_limited<nlohmann::json>(text);
}

Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text) {
  return parse_limited<nlohmann::ordered_json>(text);
}

}  // namespace quelt::json_io
