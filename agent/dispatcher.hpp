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

// What a message is to the reader of a connection: a notification, a response of the client or
// anything without a method and an id gets no reply (Ignored); a request answered at once
// (ping, initialize, the empty lists, unknown methods) is Prompt; a request that may wait for
// the user or the page (tools/list, tools/call) is Held, and only those count against the
// connection's limit of requests in flight.
enum class MessageKind { Ignored, Prompt, Held };
MessageKind message_kind(const json_io::OrderedJson &value);

// The reply, or nothing when none is to be sent.
asio::awaitable<std::optional<RpcReply>> dispatch_mcp_request(std::shared_ptr<Bridge> bridge,
                                                              std::uint64_t session,
                                                              RpcLine message);

}  // namespace quelt::agent
