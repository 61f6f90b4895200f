#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_icon.hpp"
#include "app/app_slot.hpp"
#include "app/command_handler.hpp"
#include "app/command_table.hpp"
#include "app/schemes.hpp"
#include "app/setup.hpp"
#include "app/stack_thread.hpp"
#include "app/ui_language.hpp"
#include "base/async/runtime.hpp"
#include "base/log_setup.hpp"
#include "manifest/app_manifest.hpp"
#include "manifest/framework_access.hpp"
#include "net/commands.hpp"
#include "peer/commands.hpp"
#include "platform/child_process.hpp"
#include "platform/folders.hpp"
#include "shell_update/commands.hpp"
#include "shell_update/release_updater.hpp"
#include "shell_update/restart_request.hpp"

namespace quelt::app {

namespace {

// An unrecoverable start-up failure: the message goes to standard error only.
int fail(const std::string &message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return kStartupFailureExitCode;
}

}  // namespace

void end_without_thread(std::string_view why) {
  std::fprintf(stderr, "failed to spawn thread: %.*s\n", static_cast<int>(why.size()), why.data());
  std::fflush(stderr);
  std::_Exit(kStartupFailureExitCode);
}

int run(std::shared_ptr<framework::Backend> backend, RunOptions options) {
  log::install_from_environment();

  framework::Builder builder;
  if (options.runtime) builder.runtime(*options.runtime);

  // The command handler, the scheme handlers and the updater reach the application through the
  // slot, which the setup step fills and which is emptied when the event loop has ended.
  auto slot = std::make_shared<AppSlot>();

  // The updater works on the folder of this program; after an installation the shell ends and
  // the new program is started once the event loop and the browser have ended.
  auto restart = std::make_shared<shell_update::RestartRequest>();
  auto app_manifest = manifest::build_app_manifest();
  auto updater_settings = shell_update::updater_settings(app_manifest.plugins["updater"]);
  updater_settings.current_version = app_manifest.version;
  updater_settings.program_folder = options.program_folder;
  if (auto folder = platform::executable_dir(); folder.ok() && options.program_folder.empty())
    updater_settings.program_folder = *folder;
  updater_settings.restart = [slot, restart](const std::filesystem::path &program) {
    restart->set(program);
    if (auto app = slot->get()) app->exit(0);
  };
  // Shell releases take the user's proxy from the environment, as page requests do.
  auto fetcher = web_bundle::make_curl_fetcher(
      {.ca_file = updater_settings.ca_file, .environment_proxy = true});
  shell_update::install(builder, std::make_shared<shell_update::ReleaseUpdater>(
                                     std::move(updater_settings), std::move(fetcher)));
  builder.plugin(std::make_shared<framework::NotificationPlugin>())
      .plugin(std::make_shared<framework::DialogPlugin>());
  // The sign-in result page speaks the UI language (chosen, else the system's).
  net::OAuthOptions oauth;
  oauth.language = [] { return static_cast<int>(effective_ui_language()); };
  net::install(builder, std::move(oauth));
  peer::install(builder);

  builder.manage(slot);

  builder.register_scheme(kQueltScheme, quelt_scheme_handler(slot))
      .register_scheme(kQueltAppScheme, queltapp_scheme_handler(slot))
      .register_scheme(kQueltAgentScheme, queltagent_scheme_handler());

  builder.invoke_handler([slot](framework::InvokeCall call) {
    auto app = slot->get();
    if (!app) {
      call.responder.reject_text("the application is not running");
      return true;
    }
    return guarded_invoke_handler(std::move(call), *app);
  });
  framework::SetupHook setup = options.setup ? options.setup : framework::SetupHook(setup_app);
  builder.setup([slot, setup](framework::Application &app) {
    slot->set(app);
    return setup(app);
  });

  // The application context is built on a thread with a stack of its own.
  Result<manifest::ApplicationContext> context = make_error("the context was not built");
  Status thread = run_on_thread_with_stack(kContextThreadStackBytes, [&] {
    context = manifest::build_application_context(command_classes(), load_default_window_icon());
  });
  if (!thread.ok()) return fail("unable to create thread with 8MiB stack: " + thread.error());
  if (!context.ok())
    return fail("the generated application context failed during its creation: " + context.error());
  auto shared_context =
      std::make_shared<const manifest::ApplicationContext>(std::move(context).value());

  auto code = builder.run(manifest::framework_context(shared_context), std::move(backend));
  slot->release();
  if (!code.ok()) return fail("error while running Quelt: " + code.error());
  if (auto program = restart->take()) {
    // Started in a session of its own and not waited for.
    auto started = platform::run_program(
        {.argv = {program->string()}, .time_limit = {}, .end_at_time_limit = false});
    if (!started.ok())
      return fail("the updated shell " + program->string() + " did not start: " + started.error());
  }
  return *code;
}

}  // namespace quelt::app
