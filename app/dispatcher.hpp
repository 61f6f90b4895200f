// The command dispatcher: matches a page call's command name and runs the command.
#pragma once

#include "framework/invoke.hpp"

namespace quelt::app {

// True when `call.command` is a command of the program; the call is then answered through its
// responder. False for any other name: the framework answers "Command <name> not found".
// No command is part of the program yet, so every name is unknown.
bool dispatch_command(const framework::InvokeCall &call);

}  // namespace quelt::app
