/*
 * Checks each call against the window gate before dispatch.
 */
#include "app/command_handler.hpp"

#include "app/dispatcher.hpp"
#include "app/window_gate.hpp"

namespace quelt::app {

bool guarded_invoke_handler(framework::InvokeCall call, const framework::Application &app) {
  GateCall gate;
  gate.command = call.command;
  gate.window_label = call.window_label;
  // The gate holds views into the call's own strings, so it must be consulted before the call is
  // moved into the dispatcher below.
  if (call.origin_header) gate.origin_header = std::string_view(*call.origin_header);
  if (call.current_url) gate.window_url = std::string_view(*call.current_url);
  if (Status allowed = window_gate(gate); !allowed.ok()) {
    call.responder.reject_text(allowed.error());
    return true;
  }
  return dispatch_command(std::move(call), app);
}

}  // namespace quelt::app
