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
  Json root;
  DepthLimitedBuilder<Json> builder(root, numbers);
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
    return make_error(builder.error().empty() ? std::string("not JSON") : builder.error());
  }
  return root;
}

}  // namespace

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
