#include "agent/rpc_line.hpp"

#include "base/json_parse.hpp"

namespace quelt::agent {

Result<RpcLine> parse_rpc_line(std::string_view line) {
  // A byte order mark is no JSON white space; the library's reader would skip it.
  if (line.starts_with("\xEF\xBB\xBF")) return make_error("a byte order mark before the value");
  // One reading: the value the dispatcher moves its parts out of, at most 127 levels deep.
  QUELT_TRY(value, json_io::parse_ordered_json(line));
  static_assert(kMaxLineNesting == json_io::kMaxJsonDepth);
  RpcLine out;
  if (value.is_object()) {
    if (auto id = json_io::member_text(line, "id")) out.id_text = std::string(*id);
  }
  out.value = std::move(value);
  return out;
}

}  // namespace quelt::agent
