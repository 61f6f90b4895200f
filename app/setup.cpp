#include "app/setup.hpp"

#include "platform/folders.hpp"

namespace quelt::app {

Status setup_app(framework::Application &) {
  auto app_data = platform::app_data_dir();
  if (!app_data.ok()) return std::move(app_data).take_error();
  auto local_data = platform::app_local_data_dir();
  if (!local_data.ok()) return std::move(local_data).take_error();
  auto resources = platform::executable_dir();
  if (!resources.ok()) return std::move(resources).take_error();
  return Status();
}

}  // namespace quelt::app
