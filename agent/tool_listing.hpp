// The handshake and tool-listing handlers of one session: the client's own name from
// "initialize", the tools/list answer (the built-in status tool, and the page's tools when they
// are offered), the status tool's report, and the check of a call against the last listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "agent/bridge.hpp"
#include "agent/mcp.hpp"

namespace quelt::agent {

inline constexpr size_t kClientInfoChars = 80;

void record_client_info(Bridge &bridge, std::uint64_t session, std::optional<std::string> name);
OrderedJson list_tools_for_session(Bridge &bridge, std::uint64_t session, bool approved);
OrderedJson desktop_status_result(Bridge &bridge, std::uint64_t session);

// The tool to call, or the message why the call no longer matches what was listed.
std::variant<PageTool, std::string> stale_tool_message(const std::optional<PageState> &page,
                                                       const ListSnapshot &snapshot,
                                                       const std::string &tool);

}  // namespace quelt::agent
