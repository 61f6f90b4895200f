#include "base/json_parse.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace quelt::json_io {

namespace {

// The library's tree builder with a depth count: a container that opens beyond the limit stops
// the reader (returning false from a callback ends the parse).
// With exact numbers it also keeps the key that names the value being read (the member's key,
// or the key of the array that holds it), so that a refused number can be named by it.
template <class Json>
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  DepthLimitedBuilder(Json &root, NumberReading numbers) : Base(root, false), numbers_(numbers) {}

  bool start_object(std::size_t size) { return open() && Base::start_object(size); }
  bool end_object() {
    close();
    return Base::end_object();
  }
  bool start_array(std::size_t size) { return open() && Base::start_array(size); }
  bool end_array() {
    close();
    return Base::end_array();
  }
  bool key(typename Json::string_t &name) {
    if (numbers_ == NumberReading::Exact) key_ = name;
    return Base::key(name);
  }
  bool number_float(typename Json::number_float_t value, const typename Json::string_t &text) {
    // Integers within 64 bits arrive as integers; everything else is read into a double.
    if (numbers_ == NumberReading::Exact && !same_json_number(text, Json(value).dump())) {
      error_ = "the number " + text + (key_.empty() ? "" : " under \"" + key_ + "\"") +
               " cannot be written back exactly";
      return false;
    }
    return Base::number_float(value, text);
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
    if (++depth_ > kMaxJsonDepth) {
      error_ = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    if (numbers_ == NumberReading::Exact) outer_keys_.push_back(key_);
    return true;
  }
  void close() {
    --depth_;
    if (numbers_ == NumberReading::Exact && !outer_keys_.empty()) {
      key_ = std::move(outer_keys_.back());
      outer_keys_.pop_back();
    }
  }

  NumberReading numbers_;
  std::size_t depth_ = 0;
  std::string error_;
  std::string key_;                      // the key naming the value being read
  std::vector<std::string> outer_keys_;  // the keys of the open containers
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

// A JSON number as sign, significant digits (no leading or trailing zeros) and the power of ten
// of the last one; zero is "0" whatever its sign.
struct DecimalNumber {
  bool negative = false;
  std::string digits;
  long long exponent = 0;
  bool operator==(const DecimalNumber &) const = default;
};

DecimalNumber decimal_of(std::string_view text) {
  DecimalNumber n;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') n.negative = true, ++i;
  long long fraction_digits = 0;
  bool in_fraction = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      in_fraction = true;
      continue;
    }
    if (!(n.digits.empty() && text[i] == '0')) n.digits.push_back(text[i]);
    if (in_fraction) ++fraction_digits;
  }
  long long power = 0;
  if (i < text.size()) {
    ++i;
    bool negative_power = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative_power = text[i++] == '-';
    // Beyond this the number is far outside a double either way.
    constexpr long long kLimit = 1'000'000'000'000LL;
    for (; i < text.size(); ++i) power = std::min(kLimit, power * 10 + (text[i] - '0'));
    if (negative_power) power = -power;
  }
  n.exponent = power - fraction_digits;
  while (!n.digits.empty() && n.digits.back() == '0') n.digits.pop_back(), ++n.exponent;
  if (n.digits.empty()) return {false, "0", 0};
  return n;
}

template <class Json>
Result<Json> parse_limited(std::string_view text, NumberReading numbers) {
  QUELT_CHECK(no_nul_byte(text));
  Json root;
  DepthLimitedBuilder<Json> builder(root, numbers);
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

Result<nlohmann::json> parse_json(std::string_view text, NumberReading numbers) {
  return parse_limited<nlohmann::json>(text, numbers);
}

Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text, NumberReading numbers) {
  return parse_limited<nlohmann::ordered_json>(text, numbers);
}

bool same_json_number(std::string_view a, std::string_view b) {
  return decimal_of(a) == decimal_of(b);
}

}  // namespace quelt::json_io
