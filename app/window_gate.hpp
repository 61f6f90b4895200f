// The window gate: before the dispatcher runs a page command, the calling window's label and the
// calling page's origin must match the command's class. The twelve agent-window commands belong
// to the agent windows on the agent origin (the command table says which); every other name (also
// names that are no command) belongs to window "main" on the main origin.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/app_identity.hpp"
#include "base/result.hpp"

namespace quelt::app {

inline constexpr std::string_view kMainOrigin = quelt::kMainOrigin;
inline constexpr std::string_view kAgentOrigin = quelt::kAgentOrigin;
inline constexpr std::string_view kNotAllowed = "not allowed";

// What the gate sees of one call. Nothing here comes from the page except the command name and
// the Origin header; the label and the URL come from the web view itself.
struct GateCall {
  std::string_view command;
  std::string_view window_label;
  // The raw bytes of the Origin request header; absent when the request had none.
  std::optional<std::string_view> origin_header;
  // The web view's current URL; absent when it cannot be read.
  std::optional<std::string_view> window_url;
};

// Whether the command table gives this name (matched exactly) to the agent windows.
bool is_agent_window_command(std::string_view command);

// The header as sent when every byte is a tab or lies from 32 to 126; absent otherwise.
std::optional<std::string_view> printable_origin_header(std::optional<std::string_view> raw);

// The ASCII serialisation of the origin of `url`; absent when there is no URL or it does not
// parse.
std::optional<std::string> window_origin(std::optional<std::string_view> url);

// The label and origin tests. The header origin, when there is one, alone decides the origin
// test; otherwise the window origin does; with neither the test fails.
bool ipc_origin_allowed(const GateCall &call);

// "refused IPC <command> (Origin header <header>, window at <url>)" with the header and URL shown
// as None or Some("...") with their bytes escaped.
std::string refusal_log_line(const GateCall &call);

// What the command handler calls for every page command: ok when the call may go on to the
// dispatcher; otherwise writes the refusal warning (target quelt_desktop_lib) and gives the
// rejection text "not allowed".
Status window_gate(const GateCall &call);

}  // namespace quelt::app
