// The MCP request dispatcher: classifies one message of an agent (request, notification, or
// something to drop), runs the handler of its method and wraps the answer in the JSON-RPC reply.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>

#include "agent/bridge.hpp"
#include "agent/mcp.hpp"
#include "agent/rpc_line.hpp"

namespace quelt::agent {

// The reply, or nothing when none is to be sent.
asio::awaitable<std::optional<RpcReply>> dispatch_mcp_request(std::shared_ptr<Bridge> bridge,
                                                              std::uint64_t session,
                                                              RpcLine message);

}  // namespace quelt::agent
