#include "app/setup.hpp"

#include "agent/commands.hpp"
#include "agent/console_texts.hpp"
#include "agent/console_windows.hpp"
#include "app/app_slot.hpp"
#include "app/main_window.hpp"
#include "app/system_browser.hpp"
#include "app/tray.hpp"
#include "app/ui_language.hpp"
#include "app/update_host.hpp"
#include "app/update_loop.hpp"
#include "base/log.hpp"
#include "files/commands.hpp"
#include "hosted/commands.hpp"
#include "platform/folders.hpp"
#include "platform/instance_lock.hpp"
#include "shell_update/update_channel.hpp"
#include "shell_update/update_check.hpp"
#include "store/commands.hpp"
#include "web_bundle/commands.hpp"
#include "web_tiles/commands.hpp"

namespace quelt::app {

namespace {

constexpr const char *kTarget = "quelt_desktop_lib";

// What the web-bundle subsystem does with window `main`, found by its label at each use.
web_bundle::MainWindowPort main_window_port(std::shared_ptr<AppSlot> slot) {
  auto main = [slot]() -> std::optional<framework::Window> {
    auto app = slot->get();
    if (!app) return std::nullopt;
    return app->window(kMainWindowLabel);
  };
  web_bundle::MainWindowPort port;
  port.exists = [main] { return main().has_value(); };
  port.navigate = [main](const std::string &url) -> Status {
    auto window = main();
    if (!window) return make_error("window main is not open");
    return window->navigate(url);
  };
  port.eval = [main](const std::string &script) -> Status {
    auto window = main();
    if (!window) return make_error("window main is not open");
    return window->eval(script);
  };
  return port;
}

// The data folders, with this shell holding the one lock of the local one: a second shell on the
// same data ends here, before it touches any data.
Result<web_bundle::WebFolders> lock_data_folders(framework::Application &app) {
  QUELT_TRY(app_data, platform::app_data_dir());
  QUELT_TRY(local_data, platform::app_local_data_dir());
  auto instance = platform::lock_data_folder(local_data);
  if (!instance.ok()) {
    QLOG_ERROR(kTarget, "{}; this one ends", instance.error());
    return std::move(instance).take_error();
  }
  app.manage(*instance);
  QUELT_TRY(resources, platform::executable_dir());
  return web_bundle::WebFolders{app_data, local_data, resources / "quelt"};
}

// The shell-update host with the web runtime that commands and the hourly update thread share,
// and that thread.
void start_updates(framework::Application &app, std::shared_ptr<AppSlot> slot,
                   std::shared_ptr<web_bundle::WebRuntime> runtime) {
  auto updates = make_update_host(app, slot, runtime);
  app.manage(updates);
  runtime->shell_update_check = [updates] { shell_update::shell_update_check(*updates); };
  start_update_thread(program_update_loop(slot, runtime));
}

// Where the stores live, and the shell's version with its channel. The settings file is read
// only for this line.
Status log_start(const framework::Application &app, const std::filesystem::path &store_folder) {
  if (!log::max_level_admits(log::Level::Info)) return Status();
  QLOG_INFO(kTarget, "WextalDB stores in {}", store_folder.string());
  QUELT_TRY(settings_folder, platform::app_data_dir());
  std::string channel = shell_update::read_update_channel(settings_folder);
  QLOG_INFO(kTarget, "Quelt shell {} ({} channel)", app.context().version, channel);
  return Status();
}

// What agent access does with window `main`.
agent::MainWindowPort agent_window_port(std::shared_ptr<AppSlot> slot,
                                        const web_bundle::WebRuntime &runtime) {
  agent::MainWindowPort port;
  port.eval = runtime.window.eval;
  port.focus = [slot] {
    if (auto handle = slot->get()) agent::focus_main_window(*handle);
  };
  return port;
}

// The agent console's windows and notices. Desktop notices go through the notification plug-in,
// on the blocking pool: showing one may wait on the desktop's notification service.
agent::ConsolePort agent_console_port(std::shared_ptr<AppSlot> slot) {
  agent::ConsolePort console;
  console.notify = [slot](const std::string &text) -> Status {
    auto handle = slot->get();
    if (!handle) return make_error("the application is not running");
    auto plugin = handle->notification();
    if (!plugin) return make_error("there is no notification plug-in");
    handle->runtime().spawn_blocking([plugin, text] {
      if (Status shown = plugin->notify({"Quelt", text}); !shown.ok())
        QLOG_WARN("quelt_desktop_lib::agent::ui", "agent ui: notification failed: {}",
                  shown.error());
    });
    return Status();
  };
  console.open_pairing_window = [slot](std::uint64_t session, const agent::ClientIdentity &client,
                                       const std::optional<std::string> &) {
    if (auto handle = slot->get()) agent::open_pairing_window(*handle, session, client);
  };
  console.close_pairing_window = [slot](std::uint64_t session) {
    if (auto handle = slot->get()) agent::close_pairing_window(*handle, session);
  };
  console.language_index = [] { return agent::agent_language_index(); };
  return console;
}

}  // namespace

// Each use of the app data folder resolves it again.
Status setup_app(framework::Application &app) {
  QUELT_TRY(folders, lock_data_folders(app));
  auto slot = app_slot(app);
  auto runtime = web_bundle::install(app, folders, main_window_port(slot));
  start_updates(app, slot, runtime);

  // The UI language, before the main window and the tray show texts.
  QUELT_TRY(language_folder, platform::app_data_dir());
  load_ui_language(language_folder);
  QUELT_TRY(app_data, platform::app_data_dir());
  auto store_folder = app_data / "SQLite";
  QUELT_CHECK(log_start(app, store_folder));

  store::install(app, store_folder);
  web_tiles::install(app, open_in_system_browser);
  QUELT_CHECK(create_main_window(app));
  QUELT_CHECK(hosted::install(app));
  web_bundle::start_boot_watchdog(runtime);
  QUELT_CHECK(agent::install(app, agent_window_port(slot, *runtime), agent_console_port(slot)));
  // Without the tray the shell goes on.
  if (Status tray = build_tray(app); !tray.ok())
    QLOG_ERROR(kTarget, "menu entries failed: {}", tray.error());
  QUELT_TRY(files_folder, platform::app_data_dir());
  files::install(app, files_folder);
  return Status();
}

}  // namespace quelt::app
