// run() on the in-process backend: what start-up registers, the road of a page call through the
// access table, the window gate and the dispatcher, and the exit code of a failing setup step.
#include "app/run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "base/async/runtime.hpp"
#include "framework/fake/fake_backend.hpp"
#include "net/net_fetches.hpp"
#include "net/net_sockets.hpp"
#include "net/oauth_sessions.hpp"
#include "peer/dispatcher.hpp"
#include "shell_update/shell_updates.hpp"

using namespace std::chrono_literals;
using quelt::framework::Application;
using quelt::framework::fake::FakeBackend;
using quelt::framework::fake::FakeInvoke;

namespace {

TEST(Run, RegistersStatesSchemesAndTheGuardedCommandRoad) {
  quelt::async::Runtime rt({.workers = 2, .blocking_threads = 2});
  auto backend = std::make_shared<FakeBackend>();
  bool setup_ran = false;
  int code = quelt::app::run(
      backend,
      {.setup = [&](Application &app) -> quelt::Status {
         setup_ran = true;
         EXPECT_EQ(app.plugin_names(),
                   (std::vector<std::string>{"updater", "notification", "dialog"}));
         EXPECT_TRUE(app.state<quelt::shell_update::ShellUpdates>());
         EXPECT_TRUE(app.state<quelt::net::NetFetches>());
         EXPECT_TRUE(app.state<quelt::net::OAuthSessions>());
         EXPECT_TRUE(app.state<quelt::net::NetSockets>());
         EXPECT_TRUE(app.state<quelt::peer::Dispatcher>());
         EXPECT_EQ(app.context().identifier, "com.wextaldb.quelt.desktop");

         struct SchemeCase {
           const char *scheme;
           int status;
         } schemes[] = {{"quelt", 503}, {"queltapp", 404}, {"queltagent", 403}};
         for (auto &c : schemes) {
           auto r = backend->fire_scheme_request(c.scheme, {.method = "GET"})->get();
           EXPECT_TRUE(r && r->status == c.status) << c.scheme;
         }

         auto main = app.create_window({.label = "main", .url = "http://quelt.localhost/"});
         auto agent = app.create_window(
             {.label = "agent-settings", .url = "http://queltagent.localhost/settings.html"});
         EXPECT_TRUE(main.ok() && agent.ok());
         struct CallCase {
           FakeInvoke call;
           std::string answer;
         } calls[] = {
             // Admitted by the table and the gate, it reaches the dispatcher; this setup step
             // registered no store registry.
             {{.command = "store_call", .origin_header = "http://quelt.localhost"},
              R"("state `stores` for command `store_call` is not registered")"},
             // The table grants agent commands only to agent windows.
             {{.command = "agent_ui_state"},
              R"("Command agent_ui_state not allowed by the access table")"},
             // Admitted by the table, refused by the gate (Origin header with a slash).
             {{.command = "store_call", .origin_header = "http://quelt.localhost/"},
              R"("not allowed")"},
             // An agent window calling a main-window command: the table refuses it.
             {{.command = "store_call", .window_label = "agent-settings"},
              R"("Command store_call not allowed by the access table")"},
         };
         for (auto &c : calls) {
           auto answer = backend->fire_invoke(c.call)->wait_for(1s);
           EXPECT_TRUE(answer && !answer->ok && answer->json == c.answer)
               << c.call.command << " from " << c.call.window_label << ": "
               << (answer ? answer->json : "no answer");
         }
         app.exit(0);
         return {};
       },
       .runtime = &rt});
  EXPECT_TRUE(setup_ran);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(backend->was_shut_down());
}

TEST(RunDeathTest, FailingSetupEndsWithExit101AndTheMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        quelt::async::Runtime rt({.workers = 1, .blocking_threads = 1});
        int code = quelt::app::run(std::make_shared<FakeBackend>(),
                                   {.setup = [](Application &) -> quelt::Status {
                                      return quelt::Error{"the main window cannot be built"};
                                    },
                                    .runtime = &rt});
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(101), "error while running Quelt: the main window cannot be built");
}

}  // namespace
