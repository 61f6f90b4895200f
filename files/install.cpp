/*
 * Gives the application its AppFiles object and its exchange folder registry, both kept under the
 * app data folder.
 */
#include "files/app_files.hpp"
#include "files/commands.hpp"
#include "files/exchange_folders.hpp"

namespace quelt::files {

void install(const framework::Application &app, const std::filesystem::path &app_data) {
  app.manage(std::make_shared<AppFiles>(app_data / "AppFiles"));
  app.manage(load_exchange_folders(app_data));
}

}  // namespace quelt::files
