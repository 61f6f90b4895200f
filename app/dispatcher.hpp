// The command dispatcher: matches a page call's command name against the 57 commands, decodes
// its arguments and runs it (at once, as a task, or in order off the event loop), then answers
// the call with the body's result or error.
#pragma once

#include "commands/command_table.hpp"
#include "framework/application.hpp"
#include "framework/invoke.hpp"

namespace quelt::app {

// True when `call.command` is exactly one of the 57 command names; the call is then answered
// through its responder (a Sync command before this returns, the others later). False for any
// other name: the framework answers "Command <name> not found".
bool dispatch_command(framework::InvokeCall call, const framework::Application &app);

// Runs one entry on the call as its run mode says; `entry` must outlive the call's answer (the
// table's entries live as long as the program).
void dispatch_entry(const commands::CommandEntry &entry, framework::InvokeCall call,
                    const framework::Application &app);

}  // namespace quelt::app
