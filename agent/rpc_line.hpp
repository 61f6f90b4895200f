// Reading one line of an agent connection as a JSON-RPC message: one JSON value of at most 127
// nested arrays and objects, with the exact text of its "id" so that the reply echoes it
// unchanged (integers beyond 64 bits included).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json_write.hpp"
#include "base/result.hpp"

namespace quelt::agent {

inline constexpr size_t kMaxLineNesting = 127;

struct RpcLine {
  json_io::OrderedJson value;
  std::optional<std::string>
      id_text;  // the "id" member's text, when the value is an object with one
};

Result<RpcLine> parse_rpc_line(std::string_view line);

}  // namespace quelt::agent
