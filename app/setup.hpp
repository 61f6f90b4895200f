// The setup step: runs once after the application is built and before the event loop.
#pragma once

#include "base/result.hpp"
#include "framework/application.hpp"

namespace quelt::app {

// Resolves the app data folder, the local data folder and the resource folder; an error ends
// the program. The later steps (web build, update thread, UI language, the remaining shared
// states, the main window, the agent server, the tray, exchange folders) join here as their
// subsystems land.
Status setup_app(framework::Application &app);

}  // namespace quelt::app
