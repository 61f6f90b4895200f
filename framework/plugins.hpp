// Plug-in slots of the application: the updater, notification and dialog plug-ins. Each slot
// holds one plug-in object. A page reaches a plug-in's own operations as commands named
// "<plug-in>.<operation>" (when the access table admits them); the shell's subsystems call the
// plug-ins directly.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "framework/invoke.hpp"
#include "platform/dialogs.hpp"
#include "platform/notifications.hpp"

namespace quelt::framework {

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Serves the page's call of the operation `operation` (the command's part after "<name>.")
  // through the call's responder. False when the plug-in has no such operation.
  virtual bool invoke(std::string_view operation, const InvokeCall &call);
};

// Checks for, downloads and installs new versions of the program.
class UpdaterPlugin : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
};

// Shows desktop notifications. Its one operation for pages, "permission_state", answers
// "granted" when a notification service is reachable and "denied" when not.
class NotificationPlugin : public Plugin {
 public:
  // Without a notifier: the one of this desktop (platform::desktop_notifier).
  explicit NotificationPlugin(std::shared_ptr<platform::Notifier> notifier = nullptr);
  std::string_view name() const override { return "notification"; }
  bool invoke(std::string_view operation, const InvokeCall &call) override;

  // "granted" or "denied".
  std::string_view permission_state() const;
  // Shows a notification; blocks for at most the notifier's time limit.
  Status notify(const platform::Notification &notification) const;

 private:
  std::shared_ptr<platform::Notifier> notifier_;
};

// Message, question and folder-picker dialogs (see platform/dialogs.hpp). Pages have no
// operation of it.
class DialogPlugin : public Plugin {
 public:
  // Without dialogs: the ones of this desktop (platform::desktop_dialogs).
  explicit DialogPlugin(std::shared_ptr<platform::Dialogs> dialogs = nullptr);
  std::string_view name() const override { return "dialog"; }

  platform::Dialogs &dialogs() const { return *dialogs_; }

 private:
  std::shared_ptr<platform::Dialogs> dialogs_;
};

}  // namespace quelt::framework
