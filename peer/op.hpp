// The twelve operations of `iroh_call`, recognised by their exact names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelt::peer {

enum class Op {
  Bind,
  Connect,
  Write,
  Read,
  Close,
  Listen,
  Unlisten,
  Accept,
  Info,
  Status,
  Ticket,
  LanHint,
};

// Byte for byte, case-sensitive, no trimming; nothing for any other text.
std::optional<Op> parse_op(std::string_view text);

// "unknown Iroh op <text>"
std::string unknown_op_text(std::string_view text);

}  // namespace quelt::peer
