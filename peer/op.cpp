/*
 * Turns the op text of a request into its `Op` by scanning a fixed table, and words the error for
 * a text that matches no entry.
 */
#include "peer/op.hpp"

#include <array>
#include <utility>

namespace quelt::peer {

std::optional<Op> parse_op(std::string_view text) {
  // Keep the 12 equal to the number of entries: a missing one would leave an empty name paired
  // with `Op::Bind`, and an empty text would match it.
  static constexpr std::array<std::pair<std::string_view, Op>, 12> kOps{{
      {"bind", Op::Bind},
      {"connect", Op::Connect},
      {"write", Op::Write},
      {"read", Op::Read},
      {"close", Op::Close},
      {"listen", Op::Listen},
      {"unlisten", Op::Unlisten},
      {"accept", Op::Accept},
      {"info", Op::Info},
      {"status", Op::Status},
      {"ticket", Op::Ticket},
      {"lanHint", Op::LanHint},
  }};
  for (const auto &[name, op] : kOps)
    if (name == text) return op;
  return std::nullopt;
}

std::string unknown_op_text(std::string_view text) {
  return "unknown Iroh op " + std::string(text);
}

}  // namespace quelt::peer
