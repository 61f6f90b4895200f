// Desktop notifications: shown through the desktop's notification service with `notify-send`,
// or written to the log where there is no such service (no display, no session bus, no
// notify-send).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/environment.hpp"

namespace quelt::platform {

struct Notification {
  std::string title;  // shown as plain text by every notification service
  std::string body;   // escaped before it is sent: services read the body as markup
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows the notification; an error says why it could not be shown.
  virtual Status show(const Notification &notification) = 0;
  // True when notifications reach the user through a notification service.
  virtual bool service_reachable() const = 0;
};

// The body text with the characters of markup written as entities (& < > " '), so that a name
// such as "<b>R&D</b>" is shown as written.
std::string escape_notification_markup(std::string_view text);

// The arguments of `notify-send` for one notification (after the program name).
std::vector<std::string> notify_send_args(const Notification &notification);

// Sends each notification with the given notify-send program, waiting up to `time_limit`.
std::shared_ptr<Notifier> notify_send_notifier(
    std::string program, std::chrono::milliseconds time_limit = std::chrono::seconds(10));

// Writes each notification to the log as "notification: <title>: <body>"; no service.
std::shared_ptr<Notifier> log_notifier();

// The notifier of this desktop: notify-send when there is a display, a session bus
// (DBUS_SESSION_BUS_ADDRESS, or the bus socket in XDG_RUNTIME_DIR) and notify-send on PATH;
// otherwise the log. In a test build, QUELT_NOTIFY_PROGRAM may name a program that stands in
// for notify-send (display or not).
std::shared_ptr<Notifier> desktop_notifier(const Env &env = process_env());

}  // namespace quelt::platform
