// Plug-in slots of the application: the updater, notification and dialog plug-ins. Each slot
// holds one plug-in object; the operations are added to these interfaces by the subsystems that
// use them.
#pragma once

#include <string_view>

namespace quelt::framework {

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
};

// Checks for, downloads and installs new versions of the program.
class UpdaterPlugin : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
};

// Shows desktop notifications.
class NotificationPlugin : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
};

// Message, question and folder-picker dialogs.
class DialogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
};

}  // namespace quelt::framework
