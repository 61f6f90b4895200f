#include "app/app_slot.hpp"

namespace quelt::app {

void AppSlot::set(framework::Application app) {
  std::lock_guard lock(mutex_);
  app_.emplace(std::move(app));
}

std::optional<framework::Application> AppSlot::get() const {
  std::lock_guard lock(mutex_);
  return app_;
}

void AppSlot::release() {
  std::optional<framework::Application> last;
  {
    std::lock_guard lock(mutex_);
    last.swap(app_);
  }
}

std::shared_ptr<AppSlot> app_slot(const framework::Application &app) {
  app.manage(std::make_shared<AppSlot>());
  auto slot = app.state<AppSlot>();
  if (!slot->get()) slot->set(app);
  return slot;
}

}  // namespace quelt::app
