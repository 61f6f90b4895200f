// The shell-update subsystem bound to the program: its UpdateHost (the shared ShellUpdates, the
// updater plug-in, the folders, window `main`, the UI language, the dialogs, the link opener and
// the web runtime), made by the setup step and registered as a shared state.
#pragma once

#include <memory>

#include "app/app_slot.hpp"
#include "framework/application.hpp"
#include "shell_update/update_host.hpp"
#include "web_bundle/web_runtime.hpp"

namespace quelt::app {

// `web` may be null: the web-bundle side is then left out.
std::shared_ptr<shell_update::UpdateHost> make_update_host(
    const framework::Application &app, std::shared_ptr<AppSlot> slot,
    std::shared_ptr<web_bundle::WebRuntime> web);

// The registered host; made and registered on first use when the setup step has not made one
// (then without the web runtime unless one is registered).
std::shared_ptr<shell_update::UpdateHost> update_host(const framework::Application &app);

}  // namespace quelt::app
