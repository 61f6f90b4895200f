// Notifications: markup escaping, notify-send's arguments and its run through a stand-in
// program, and the choice of the desktop's notifier.
#include "platform/notifications.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "base/log_setup.hpp"
#include "tests/support/fake_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace quelt::platform;
using quelt::testing_support::env_of;

// Text that already looks escaped is escaped again, so &amp; becomes &amp;amp; and is shown as
// typed. The ampersands that the escaping itself adds stay single: < gives &lt;, not &amp;lt;.
TEST(NotificationMarkup, EscapesEveryMarkupCharacter) {
  const std::pair<std::string, std::string> rows[] = {
      {"plain text", "plain text"},
      {"<b>R&D</b>", "&lt;b&gt;R&amp;D&lt;/b&gt;"},
      {"&amp;", "&amp;amp;"},
      {"\"quoted\" 'name'", "&quot;quoted&quot; &apos;name&apos;"},
      {"Zoë <agent@x>", "Zoë &lt;agent@x&gt;"},
      {"", ""},
  };
  for (const auto &[text, want] : rows) EXPECT_EQ(escape_notification_markup(text), want) << text;
}

// The title goes out unescaped and the body escaped. Both follow the "--", which ends option
// parsing.
TEST(NotifySend, BodyIsEscapedAndNothingIsReadAsAnOption) {
  EXPECT_EQ(notify_send_args({"Quelt", "Claude <cli> wants access & more"}),
            (std::vector<std::string>{"--app-name=Quelt", "--", "Quelt",
                                      "Claude &lt;cli&gt; wants access &amp; more"}));
  // Index 0 is the app name and 1 the "--", so a title of "-t" at index 2 is plain text to the
  // program.
  EXPECT_EQ(notify_send_args({"-t", "--help"})[2], "-t");
}

TEST(NotifySend, RunsTheProgramAndReportsItsFailure) {
  quelt::testing_support::TempDir dir("quelt-notify");
  const auto program = dir.path() / "notify-send";
  const auto args = dir.path() / "args";
  auto write_program = [&](const std::string &tail) {
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << args.string() << "'\n"
                           << tail << "\n";
    ::chmod(program.c_str(), 0700);
  };
  write_program("exit 0");
  auto notifier = notify_send_notifier(program.string());
  EXPECT_TRUE(notifier->service_reachable());
  ASSERT_TRUE(notifier->show({"Quelt", "a <b> & c"}).ok());
  std::ifstream in(args);
  // Four arguments give four lines, each with its newline; an option too many or a split body
  // would show up here.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "--app-name=Quelt\n--\nQuelt\na &lt;b&gt; &amp; c\n");

  // The same notifier is kept: it starts the program anew for each notification, so it meets the
  // rewritten script.
  write_program("exit 1");
  auto refused = notifier->show({"Quelt", "x"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the notification service refused the notification");

  // exec puts sleep in the shell's own process, so there is no separate child that could outlive
  // it.
  write_program("exec sleep 60");
  // 200 ms against a sleep of 60 seconds: the limit decides the outcome, not the program's exit.
  auto slow = notify_send_notifier(program.string(), std::chrono::milliseconds(200));
  auto timed_out = slow->show({"Quelt", "x"});
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error(), "the notification service did not answer in time");

  // A missing program is reported by show(), not when the notifier is made.
  EXPECT_FALSE(notify_send_notifier("/nonexistent/notify-send")->show({"Quelt", "x"}).ok());
}

TEST(DesktopNotifier, WithoutADisplayOrABusNotificationsGoToTheLog) {
  quelt::testing_support::TempDir dir("quelt-notify");
  const auto program = dir.path() / "notify-send";
  std::ofstream(program) << "#!/bin/sh\nexit 0\n";
  ::chmod(program.c_str(), 0700);
  const std::string path = dir.path().string();
  // The last row has everything: the program on PATH, a display, a bus address and no headless
  // switch. Each earlier row breaks one of these, which is enough to make the service unreachable.
  const struct {
    std::map<std::string, std::string> env;
    bool reachable;
  } rows[] = {
      {{{"PATH", path}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}}, false},  // no display
      {{{"PATH", path}, {"DISPLAY", ":0"}}, false},                             // no bus
      {{{"PATH", "/nonexistent"}, {"DISPLAY", ":0"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:x"}},
       false},  // no notify-send
      {{{"PATH", path},
        {"DISPLAY", ":0"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:x"},
        {"QUELT_DESKTOP_HEADLESS", "1"}},
       false},
      {{{"PATH", path}, {"DISPLAY", ":0"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:x"}}, true},
  };
  for (const auto &row : rows)
    EXPECT_EQ(desktop_notifier(env_of(row.env))->service_reachable(), row.reachable);

  // The capture has to exist before show() so that it sees the line. Showing through the log
  // counts as success, and the text there is not escaped: <x> stays <x>.
  quelt::log::LogCapture capture;
  auto notifier = desktop_notifier(env_of({}));
  ASSERT_TRUE(notifier->show({"Quelt", "Agent <x> connected"}).ok());
  EXPECT_NE(capture.text().find("notification: Quelt: Agent <x> connected"), std::string::npos)
      << capture.text();
}

}  // namespace
