// The program's command handler: the window gate in front of the dispatcher.
#pragma once

#include "framework/application.hpp"
#include "framework/invoke.hpp"

namespace quelt::app {

// A call that the window gate refuses is rejected with "not allowed" (and counts as handled);
// every other call goes to dispatch_command, whose answer this returns.
bool guarded_invoke_handler(framework::InvokeCall call, const framework::Application &app);

}  // namespace quelt::app
