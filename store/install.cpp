/*
 * Creates the registry for the given folder and lets the application manage it.
 */
#include "store/commands.hpp"
#include "store/store_registry.hpp"

namespace quelt::store {

void install(const framework::Application &app, const std::filesystem::path &folder) {
  app.manage(new_store_registry(folder));
}

}  // namespace quelt::store
