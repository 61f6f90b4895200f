// The access gate that tools/list and tools/call of page tools pass, and the user's approval
// decisions. A pending session's request opens its approval window (once per open window),
// shows a notice and waits for the answer; decide_approval applies an answer.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <variant>

#include "agent/bridge.hpp"

namespace quelt::agent {

enum class GateWord { Starting, Disabled, Gone };
using GateResult = std::variant<GateWord, ApprovalState>;

// Decision codes: 1 this connection, 2 always, 255 not answered, any other value deny.
inline constexpr std::uint8_t kDecideDeny = 0;
inline constexpr std::uint8_t kDecideConnection = 1;
inline constexpr std::uint8_t kDecideAlways = 2;
inline constexpr std::uint8_t kDecideUnanswered = 255;

asio::awaitable<GateResult> await_tool_access(std::shared_ptr<Bridge> bridge,
                                              std::uint64_t session);

// Applies a decision to a session that is pending with its approval window open; a late or
// repeated decision, or one for an unknown session, changes nothing.
void decide_approval(Bridge &bridge, std::uint64_t session, std::uint8_t code);

}  // namespace quelt::agent
