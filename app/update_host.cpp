/*
 * Fills an UpdateHost with the objects and callbacks through which the shell-update code reaches
 * the program. The state, updater and dialogs are fetched once, when the host is built, while the
 * window callbacks look up the running application through the slot at each call. update_host
 * gives the registered host, building and registering one first when there is none.
 */
#include "app/update_host.hpp"

#include "app/main_window.hpp"
#include "app/ui_language.hpp"
#include "platform/folders.hpp"
#include "platform/link_opener.hpp"
#include "shell_update/portable.hpp"
#include "shell_update/release_updater.hpp"

namespace quelt::app {

std::shared_ptr<shell_update::UpdateHost> make_update_host(
    const framework::Application &app, std::shared_ptr<AppSlot> slot,
    std::shared_ptr<web_bundle::WebRuntime> web) {
  auto host = std::make_shared<shell_update::UpdateHost>();
  host->state = app.state<shell_update::ShellUpdates>();
  // This fallback object is not registered here, so it is shared only through the host.
  if (!host->state) host->state = std::make_shared<shell_update::ShellUpdates>();
  // The cast gives null when the application has no updater or one of another type.
  host->updater = std::dynamic_pointer_cast<shell_update::Updater>(app.updater());
  host->version = app.context().version;
  host->release_base = shell_update::shell_release_base();
  host->downloads_site = shell_update::downloads_site();
  host->app_data_dir = [] { return platform::app_data_dir(); };
  host->portable = [] { return shell_update::is_portable(); };
  host->eval_in_main = [slot](const std::string &script) -> Status {
    auto running = slot->get();
    if (!running) return make_error("the application is not running");
    auto window = running->window(kMainWindowLabel);
    if (!window) return make_error("window main is not open");
    return window->eval(script);
  };
  host->language = [] { return effective_ui_language(); };
  // The pointer leads to the plug-in's dialogs but shares ownership of the plug-in itself, which
  // therefore lives at least as long as the host holds it.
  if (auto plugin = app.dialog())
    host->dialogs = std::shared_ptr<platform::Dialogs>(plugin, &plugin->dialogs());
  // Window `main` is brought forward; its native id is not known to the framework, so the
  // dialog has no owner.
  host->dialog_parent = [slot]() -> platform::ParentWindow {
    auto running = slot->get();
    if (!running) return std::nullopt;
    // A failed focus is ignored, as the dialog can be shown without it.
    if (auto window = running->window(kMainWindowLabel)) (void)window->focus();
    return std::nullopt;
  };
  host->open_link = [](const std::string &link) { return platform::open_link_with_os(link); };
  if (!web) return host;
  host->check_web_update = [web] { return web_bundle::check_web_update_now(web); };
  host->push_web_update = [web](const std::string &version) {
    web_bundle::push_update_ready_to_page(web, version);
  };
  host->relaunch_web = [web] { web_bundle::relaunch_web(web); };
  return host;
}

std::shared_ptr<shell_update::UpdateHost> update_host(const framework::Application &app) {
  if (auto host = app.state<shell_update::UpdateHost>()) return host;
  // The host is read back after registration, so callers get the object the application holds.
  app.manage(make_update_host(app, app_slot(app), app.state<web_bundle::WebRuntime>()));
  return app.state<shell_update::UpdateHost>();
}

}  // namespace quelt::app
