// One "tools/call" of an agent: the status tool is answered at once; every other call passes
// the access gate, is checked against the session's last listing, is recorded in the traffic
// log and runs in the page of window `main`, whose answer comes back through
// deliver_tool_result. Failures are tool results with "isError", never JSON-RPC errors.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/bridge.hpp"
#include "agent/mcp.hpp"

namespace quelt::agent {

// The tool result, or nothing when no reply is to be sent (the session is gone).
asio::awaitable<std::optional<OrderedJson>> call_page_tool(std::shared_ptr<Bridge> bridge,
                                                           std::uint64_t session, std::string tool,
                                                           OrderedJson args);

// The traffic-log code of a page failure: the "error" member of the text read as JSON when it
// is at most 32 bytes of A-Z and "_", else "FAILED".
std::string error_code_from_text(const std::string &text);

// A random version-4 UUID in its lower-case text form.
std::string new_call_id();

}  // namespace quelt::agent
