#include "base/json_parse.hpp"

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

template <class Json>
Result<Json> parse_limited(std::string_view text) {
  Json root;
  DepthLimitedBuilder<Json> builder(root);
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
    return make_error(builder.error().empty() ? std::string("not JSON") : builder.error());
  }
  return root;
}

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text) {
  return parse_limited<nlohmann::json>(text);
}

Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text) {
  return parse_limited<nlohmann::ordered_json>(text);
}

}  // namespace quelt::json_io
