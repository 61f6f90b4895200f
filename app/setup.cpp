#include "app/setup.hpp"

#include "agent/console_texts.hpp"
#include "agent/console_windows.hpp"
#include "agent/start.hpp"
#include "app/app_slot.hpp"
#include "app/main_window.hpp"
#include "app/system_browser.hpp"
#include "app/tray.hpp"
#include "app/ui_language.hpp"
#include "app/update_host.hpp"
#include "app/update_loop.hpp"
#include "base/log.hpp"
#include "base/test_setting.hpp"
#include "files/app_files.hpp"
#include "files/exchange_folders.hpp"
#include "hosted/browser_road.hpp"
#include "hosted/hosted_requests.hpp"
#include "platform/folders.hpp"
#include "platform/instance_lock.hpp"
#include "shell_update/update_channel.hpp"
#include "shell_update/update_check.hpp"
#include "store/store_registry.hpp"
#include "web_bundle/web_runtime.hpp"
#include "web_bundle/web_update_config.hpp"
#include "web_tiles/web_tiles.hpp"

namespace quelt::app {

namespace {

constexpr const char *kTarget = "quelt_desktop_lib";

// How long a hosted-app request waits for the page. Test builds take a shorter time from
// QUELT_TEST_HOSTED_ANSWER_MS, so that end-to-end tests see the time-out.
std::chrono::milliseconds hosted_answer_timeout() {
  return test_build_milliseconds("QUELT_TEST_HOSTED_ANSWER_MS", hosted::kHostedAnswerTimeout);
}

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
    if (!window) return Error{"window main is not open"};
    return window->navigate(url);
  };
  port.eval = [main](const std::string &script) -> Status {
    auto window = main();
    if (!window) return Error{"window main is not open"};
    return window->eval(script);
  };
  return port;
}

}  // namespace

Status setup_app(framework::Application &app) {
  // The folders; each later use resolves the app data folder again.
  auto app_data = platform::app_data_dir();
  if (!app_data.ok()) return std::move(app_data).take_error();
  auto local_data = platform::app_local_data_dir();
  if (!local_data.ok()) return std::move(local_data).take_error();
  // One shell per data folder: a second one ends here, before it touches any data.
  auto instance = platform::lock_data_folder(*local_data);
  if (!instance.ok()) {
    QLOG_ERROR(kTarget, "{}; this one ends", instance.error());
    return std::move(instance).take_error();
  }
  app.manage(*instance);
  auto resources = platform::executable_dir();
  if (!resources.ok()) return std::move(resources).take_error();

  // The web-bundle state and the web build to start, registered before any window exists.
  auto ota = web_bundle::new_ota(*app_data, *local_data, *resources / "quelt",
                                 web_bundle::default_web_update_config());
  auto active = web_bundle::choose_initial_web_build(*ota);
  app.manage(active);
  app.manage(ota);

  // The hourly update thread, with the web runtime that commands and the thread share.
  auto slot = app_slot(app);
  auto runtime = std::make_shared<web_bundle::WebRuntime>();
  runtime->ota = ota;
  runtime->active = active;
  runtime->window = main_window_port(slot);
  auto updates = make_update_host(app, slot, runtime);
  app.manage(updates);
  runtime->shell_update_check = [updates] { shell_update::shell_update_check(*updates); };
  app.manage(runtime);
  start_update_thread(program_update_loop(slot, runtime));

  // The UI language, before the main window and the tray show texts.
  app_data = platform::app_data_dir();
  if (!app_data.ok()) return std::move(app_data).take_error();
  load_ui_language(*app_data);

  // Where the stores live, and the shell's version with its channel. The settings file is read
  // only for this line.
  app_data = platform::app_data_dir();
  if (!app_data.ok()) return std::move(app_data).take_error();
  auto store_folder = *app_data / "SQLite";
  if (log::max_level_admits(log::Level::Info)) {
    QLOG_INFO(kTarget, "WextalDB stores in {}", store_folder.string());
    auto settings_folder = platform::app_data_dir();
    if (!settings_folder.ok()) return std::move(settings_folder).take_error();
    std::string channel = shell_update::read_update_channel(*settings_folder);
    QLOG_INFO(kTarget, "Quelt shell {} ({} channel)", app.context().version, channel);
  }

  // The remaining shared states.
  app.manage(store::new_store_registry(store_folder));
  app_data = platform::app_data_dir();
  if (!app_data.ok()) return std::move(app_data).take_error();
  app.manage(std::make_shared<files::AppFiles>(*app_data / "AppFiles"));
  app.manage(std::make_shared<hosted::HostedRequests>(hosted_answer_timeout()));
  app.manage(web_tiles::new_web_tiles(open_in_system_browser));

  // Window `main`, and the hosted apps' request road for it.
  if (Status built = create_main_window(app); !built.ok()) return built;
  if (Status road = hosted::install_hosted_filter(app); !road.ok()) return road;

  // The boot watchdog (only for a downloaded build).
  web_bundle::start_boot_watchdog(runtime);

  // Agent access: the Bridge and LastExport states, then the agent socket server.
  agent::MainWindowPort agent_window;
  agent_window.eval = runtime->window.eval;
  agent_window.focus = [slot] {
    if (auto handle = slot->get()) agent::focus_main_window(*handle);
  };
  // Desktop notices go through the notification plug-in, on the blocking pool: showing one may
  // wait on the desktop's notification service.
  agent::ConsolePort console;
  console.notify = [slot](const std::string &text) -> Status {
    auto handle = slot->get();
    if (!handle) return Error{"the application is not running"};
    auto plugin = handle->notification();
    if (!plugin) return Error{"there is no notification plug-in"};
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
  if (Status agent = agent::start_agent_server(app, std::move(agent_window), std::move(console));
      !agent.ok())
    return agent;

  // The tray; without it the shell goes on.
  if (Status tray = build_tray(app); !tray.ok())
    QLOG_ERROR(kTarget, "menu entries failed: {}", tray.error());

  // The exchange folders.
  app_data = platform::app_data_dir();
  if (!app_data.ok()) return std::move(app_data).take_error();
  app.manage(files::load_exchange_folders(*app_data));
  return Status();
}

}  // namespace quelt::app
