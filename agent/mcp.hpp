// The MCP messages that the bridge builds: JSON-RPC envelopes, the answer to "initialize", tool
// descriptors, tool results and refusals, and the view text of the tools a session can see.
// Plain functions without state; members appear in the order the wire shows them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/records.hpp"
#include "base/json_write.hpp"

namespace quelt::agent {

using json_io::OrderedJson;

inline constexpr const char *kStatusToolName = "quelt_desktop_status";
inline constexpr const char *kServerVersion = "0.1.29";

// A request id as received: its value and its exact text (numbers keep their digits, also
// integers beyond 64 bits).
struct RpcId {
  OrderedJson value;  // null for a line that does not parse
  std::string text = "null";
};
RpcId rpc_id_of(OrderedJson value);

// A JSON-RPC reply: the message without its id, and the id that goes second on the wire.
struct RpcReply {
  RpcId id;
  OrderedJson body;  // "jsonrpc" first, then "result" or "error"
};
RpcReply jsonrpc_result(RpcId id, OrderedJson result);
RpcReply jsonrpc_error(RpcId id, std::int64_t code, std::string message);
// The line written to the agent (without its line feed): "jsonrpc", "id", then the rest.
std::string reply_text(const RpcReply &reply);
OrderedJson jsonrpc_notification(std::string method);

OrderedJson initialize_result(const std::optional<std::string> &requested, std::string version);
OrderedJson empty_object_schema();
OrderedJson status_tool_descriptor();
void page_tool_descriptor(const std::vector<PageTool> &tools, OrderedJson &list);

OrderedJson tool_value_result(OrderedJson value);
OrderedJson tool_call_result(const std::string &text);
OrderedJson tool_refusal(const std::string &code, const std::string &message,
                         const std::optional<std::string> &required_action);

// The page state that list_view reads.
struct ListedPage {
  std::string page_id;
  const std::vector<PageTool> *tools;
};
std::string list_view(const std::optional<ListedPage> &page, bool approved);

}  // namespace quelt::agent
