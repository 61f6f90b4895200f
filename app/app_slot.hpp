// A handle of the application for what lives as long as the application itself (shared states,
// the command handler, the update thread): they keep the slot, not the application, so no state
// owns the application that owns it. The slot is filled when the application is built and
// emptied when its event loop has ended.
#pragma once

#include <memory>
#include <optional>

#include "base/guarded.hpp"
#include "framework/application.hpp"

namespace quelt::app {

class AppSlot {
 public:
  void set(framework::Application app);
  // The application, or nothing before set() and after release().
  std::optional<framework::Application> get() const;
  void release();

 private:
  Guarded<std::optional<framework::Application>> app_{LockRank::kAppSlot};
};

// The slot registered with `app`, filled with it; registered on first use.
std::shared_ptr<AppSlot> app_slot(const framework::Application &app);

}  // namespace quelt::app
