// The services that the application core calls in subsystems this build does not carry yet
// (the agent settings window, native passkeys). Each
// keeps the interface that its subsystem will fill and does the least that is honest: it
// reports "<area>: not available in this build", never a made-up success.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "commands/replies.hpp"
#include "framework/application.hpp"

namespace quelt::app {

using commands::not_available;
using commands::not_available_text;

inline constexpr std::string_view kAgentArea = "agent";

// ---- agent console --------------------------------------------------------------------------

// Brings the agent settings window to the front or creates it. Not in this build: logs
// "agent: not available in this build" as a warning.
void open_agent_settings_window(const framework::Application &app);
// Retitles the open agent windows; this build opens none, so there is nothing to retitle.
void relabel_agent_windows(const framework::Application &app);

}  // namespace quelt::app
