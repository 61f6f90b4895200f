/*
 * Connects page operations and direct shell calls to the desktop's notifier and dialogs. A plug-in
 * that does not override invoke refuses every operation.
 */
#include "framework/plugins.hpp"

namespace quelt::framework {

bool Plugin::invoke(std::string_view, const InvokeCall &) {
  return false;
}

NotificationPlugin::NotificationPlugin(std::shared_ptr<platform::Notifier> notifier)
    : notifier_(notifier ? std::move(notifier) : platform::desktop_notifier()) {}

bool NotificationPlugin::invoke(std::string_view operation, const InvokeCall &call) {
  // Returns before touching the responder, so the call is still unanswered when the caller sees
  // false.
  if (operation != "permission_state") return false;
  call.responder.resolve(nlohmann::json(permission_state()));
  return true;
}

// Asks the notifier on each call, so the answer can change while the program runs.
std::string_view NotificationPlugin::permission_state() const {
  return notifier_->service_reachable() ? "granted" : "denied";
}

Status NotificationPlugin::notify(const platform::Notification &notification) const {
  return notifier_->show(notification);
}

DialogPlugin::DialogPlugin(std::shared_ptr<platform::Dialogs> dialogs)
    : dialogs_(dialogs ? std::move(dialogs) : platform::desktop_dialogs()) {}

}  // namespace quelt::framework
