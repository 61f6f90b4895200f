#include "web_bundle/commands.hpp"
#include "web_bundle/web_update_config.hpp"

namespace quelt::web_bundle {

std::shared_ptr<WebRuntime> install(const framework::Application &app, const WebFolders &folders,
                                    MainWindowPort window) {
  // Registered before any window exists: the scheme handler of window `main` serves from them.
  auto ota =
      new_ota(folders.app_data, folders.local_data, folders.shipped, default_web_update_config());
  auto active = choose_initial_web_build(*ota);
  app.manage(active);
  app.manage(ota);
  auto runtime = std::make_shared<WebRuntime>();
  runtime->ota = ota;
  runtime->active = active;
  runtime->window = std::move(window);
  app.manage(runtime);
  return runtime;
}

}  // namespace quelt::web_bundle
