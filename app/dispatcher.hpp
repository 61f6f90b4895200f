// The command dispatcher: matches a page call's command name against the 57 commands, decodes
// its arguments and runs it (at once, as a task, or in order off the event loop), then answers
// the call with the body's result or error.
#pragma once

#include "framework/application.hpp"
#include "framework/invoke.hpp"

namespace quelt::app {

// True when `call.command` is exactly one of the 57 command names; the call is then answered
// through its responder (a Sync command before this returns, the others later). False for any
// other name: the framework answers "Command <name> not found".
bool dispatch_command(const framework::InvokeCall &call, const framework::Application &app);

}  // namespace quelt::app
