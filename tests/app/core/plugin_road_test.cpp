// The plug-ins' own operations on the road of real calls: the access table of the shell decides,
// then the plug-in answers (the shell's command handler never sees them).
#include <gtest/gtest.h>

#include "app/app_icon.hpp"
#include "app/command_table.hpp"
#include "base/async/runtime.hpp"
#include "framework/application.hpp"
#include "framework/fake/fake_backend.hpp"
#include "manifest/application_context.hpp"
#include "manifest/framework_access.hpp"

namespace quelt::app {
namespace {

using namespace std::chrono_literals;
using framework::fake::FakeInvoke;

// Sends plug-in commands through the fake backend as a page's call would arrive and compares the
// answers as text. PluginRoad builds an application from the shell's real command classes and
// access table, with FixedNotifier supplying a fixed answer on whether the notification service is
// reachable. The access table judges command and calling window first; a permitted query then goes
// to the notification plug-in, which turns reachability into "granted" or "denied". Commands that
// get as far as the shell's own handler are noted in `handled`.
class FixedNotifier : public platform::Notifier {
 public:
  explicit FixedNotifier(bool reachable) : reachable_(reachable) {}
  Status show(const platform::Notification &) override { return {}; }
  bool service_reachable() const override { return reachable_; }

 private:
  bool reachable_;
};

struct PluginRoad {
  // Declared first so that it is destroyed last, after the application that was built on it.
  async::Runtime rt{{.workers = 2, .blocking_threads = 2}};
  std::shared_ptr<framework::fake::FakeBackend> backend =
      std::make_shared<framework::fake::FakeBackend>();
  std::optional<framework::Application> app;
  std::vector<std::string> handled;  // commands that reached the shell's handler

  explicit PluginRoad(bool reachable) {
    auto context =
        manifest::build_application_context(command_classes(), load_default_window_icon());
    EXPECT_TRUE(context.ok());
    auto shared = std::make_shared<const manifest::ApplicationContext>(std::move(context).value());
    framework::Builder builder;
    builder.runtime(rt);
    builder.plugin(std::make_shared<framework::NotificationPlugin>(
        std::make_shared<FixedNotifier>(reachable)));
    // The handler keeps `this`, so a PluginRoad must not move while its application lives.
    builder.invoke_handler([this](const framework::InvokeCall &call) {
      handled.push_back(call.command);
      return false;
    });
    auto built = builder.build(manifest::framework_context(shared), backend);
    EXPECT_TRUE(built.ok());
    app = std::move(built).value();
    EXPECT_TRUE(
        app->create_window({.label = "main", .url = "http://quelt.localhost/index.html"}).ok());
    // The second window exists so that a refusal for its label comes from the access table and not
    // from a missing window.
    EXPECT_TRUE(app->create_window({.label = "agent-settings",
                                    .url = "http://queltagent.localhost/settings.html"})
                    .ok());
  }
  ~PluginRoad() {
    // The exit is requested before run(), so that run() finds it pending and the destructor can
    // finish.
    app->exit(0);
    app->run();
  }

  // Folds success and JSON into one string, for example ok:"granted". A call unanswered after five
  // seconds becomes "(no answer)", which fails the comparison instead of reading an empty result.
  std::string call(std::string command, std::string label = "main") {
    auto answer =
        backend->fire_invoke(FakeInvoke{.command = std::move(command), .window_label = label})
            ->wait_for(5s);
    if (!answer) return "(no answer)";
    return (answer->ok ? "ok:" : "err:") + answer->json;
  }
};

TEST(PluginRoad, NotificationPermissionQueryIsAnsweredForWindowMainOnly) {
  {
    PluginRoad road(true);
    EXPECT_EQ(road.call("notification.permission_state"), R"(ok:"granted")");
    EXPECT_EQ(road.call("notification.permission_state", "agent-settings"),
              R"(err:"Command notification.permission_state not allowed by the access table")");
    // Showing a notification or asking for permission is no page's to do.
    EXPECT_EQ(road.call("notification.notify"),
              R"(err:"Command notification.notify not allowed by the access table")");
    EXPECT_EQ(road.call("notification.request_permission"),
              R"(err:"Command notification.request_permission not allowed by the access table")");
    // Covers all the calls above, the answered one as well as the refused ones.
    EXPECT_TRUE(road.handled.empty());
  }
  // Same permitted call with the service unreachable: the query is still answered, only with
  // another value.
  PluginRoad road(false);
  EXPECT_EQ(road.call("notification.permission_state"), R"(ok:"denied")");
}

}  // namespace
}  // namespace quelt::app
