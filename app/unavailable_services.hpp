// The services that the application core calls in subsystems this build does not carry yet
// (native passkeys). Each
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

}  // namespace quelt::app
