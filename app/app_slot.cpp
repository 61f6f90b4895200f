/*
 * Holds the application handle behind a lock, so that it can be dropped while others still keep
 * the slot.
 */
#include "app/app_slot.hpp"

namespace quelt::app {

void AppSlot::set(framework::Application app) {
  app_.lock()->emplace(std::move(app));
}

std::optional<framework::Application> AppSlot::get() const {
  return *app_.lock();
}

void AppSlot::release() {
  std::optional<framework::Application> last;
  // Swapped out, so the handle is destroyed after the lock is released.
  last.swap(*app_.lock());
}

std::shared_ptr<AppSlot> app_slot(const framework::Application &app) {
  app.manage(std::make_shared<AppSlot>());
  auto slot = app.state<AppSlot>();
  if (!slot->get()) slot->set(app);
  return slot;
}

}  // namespace quelt::app
