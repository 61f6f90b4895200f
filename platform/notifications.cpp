/*
 * Delivers notifications through one of two Notifier implementations, a child process per
 * notification or a log line. desktop_notifier chooses between them once, from the environment it
 * is given, and the caller keeps the result. On the sending path show builds the argument list,
 * with the body escaped as markup, runs the program and turns a timeout or a bad exit into an
 * error.
 */
#include "platform/notifications.hpp"

#include <sys/stat.h>

#include "base/log.hpp"
#include "platform/child_process.hpp"
#include "platform/dialogs.hpp"

namespace quelt::platform {
namespace {

constexpr const char *kTarget = "quelt_desktop_lib::notification";
constexpr const char *kAppName = "Quelt";

class NotifySendNotifier : public Notifier {
 public:
  NotifySendNotifier(std::string program, std::chrono::milliseconds time_limit)
      : program_(std::move(program)), time_limit_(time_limit) {}

  Status show(const Notification &notification) override {
    ProgramRun run;
    run.argv.push_back(program_);
    for (auto &arg : notify_send_args(notification)) run.argv.push_back(std::move(arg));
    run.time_limit = time_limit_;
    QUELT_TRY(ended, run_program(run));
    if (ended.timed_out) return make_error("the notification service did not answer in time");
    // A run without an exit status also lands here, since an empty optional compares unequal to 0.
    if (ended.exit_status != 0)
      return make_error("the notification service refused the notification");
    return {};
  }
  bool service_reachable() const override { return true; }

 private:
  std::string program_;
  std::chrono::milliseconds time_limit_;
};

class LogNotifier : public Notifier {
 public:
  Status show(const Notification &notification) override {
    QLOG_INFO(kTarget, "notification: {}: {}", notification.title, notification.body);
    return {};
  }
  bool service_reachable() const override { return false; }
};

bool session_bus_known(const Env &env) {
  // A set address is enough; no connection is tried. Only without it is the runtime folder
  // searched for a socket.
  if (env_is_set(env, "DBUS_SESSION_BUS_ADDRESS")) return true;
  auto runtime = env("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty()) return false;
  struct stat st {};
  // S_ISSOCK keeps an ordinary file or folder named "bus" from counting as a session bus.
  return ::stat((*runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

std::string escape_notification_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the '&' of an entity just written is not escaped again: "R&D <b>"
  // becomes "R&amp;D &lt;b&gt;".
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::vector<std::string> notify_send_args(const Notification &notification) {
  // "--" ends the options, so a title or body that starts with '-' is shown, not read.
  return {std::string("--app-name=") + kAppName, "--", argument_text(notification.title),
          argument_text(escape_notification_markup(notification.body))};
}

std::shared_ptr<Notifier> notify_send_notifier(std::string program,
                                               std::chrono::milliseconds time_limit) {
  return std::make_shared<NotifySendNotifier>(std::move(program), time_limit);
}

std::shared_ptr<Notifier> log_notifier() {
  return std::make_shared<LogNotifier>();
}

std::shared_ptr<Notifier> desktop_notifier(const Env &env) {
#ifdef QUELT_TEST_BUILD
  if (env_is_set(env, "QUELT_NOTIFY_PROGRAM"))
    return notify_send_notifier(*env("QUELT_NOTIFY_PROGRAM"));
#endif
  if (desktop_is_headless(env) || !session_bus_known(env)) return log_notifier();
  // The path found here is stored in the notifier, so PATH is not searched through env again for
  // each notification.
  auto program = find_program("notify-send", env);
  if (!program) return log_notifier();
  return notify_send_notifier(program->string());
}

}  // namespace quelt::platform
