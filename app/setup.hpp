// The setup step: runs once after the application is built and before the event loop. It
// resolves the folders, chooses the web build, starts the update thread, loads the UI language,
// registers the remaining shared states, builds window `main`, starts the boot watchdog and
// the agent server, builds the tray and registers the exchange folders.
#pragma once

#include "base/result.hpp"
#include "framework/application.hpp"

namespace quelt::app {

// An error ends the program; a tray that cannot be built is only logged.
Status setup_app(framework::Application &app);

}  // namespace quelt::app
