// The framework core driven through the fake backend: the invoke road with its access check,
// schemes, windows and their handlers, the setup hook and the event loop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/async/runtime.hpp"
#include "base/async/sleep.hpp"
#include "framework/application.hpp"
#include "framework/fake/fake_backend.hpp"

using namespace std::chrono_literals;
using namespace quelt::framework;
using quelt::framework::fake::FakeBackend;
using quelt::framework::fake::FakeInvoke;

namespace {

// What the access check and the invoke handler were asked, in the order of the calls. Tests
// compare these lists to prove how far a call got.
struct Recorded {
  // One entry for each query, admitted or not, as "command|window|local" or
  // "command|window|remote:origin".
  std::vector<std::string> checked;
  // Command names pushed at the top of the handler, so a command it then declines is listed too.
  std::vector<std::string> handled;
};

// Shared set-up: a test adds its handlers and schemes to the builder, builds the application on
// the fake backend, then plays the browser's part by firing events at that backend and waiting for
// the answers.
class FakeApp : public ::testing::Test {
 protected:
  // Declared first, so it is destroyed last and outlives the builder that is handed a reference to
  // it.
  quelt::async::Runtime rt{{.workers = 2, .blocking_threads = 2}};
  // Shared with the application, so a test can still fire events at it and read its counters after
  // the build.
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  Builder builder;
  Recorded rec;
  // Held around each push to rec by the access check and by the handler that records.
  std::mutex rec_mutex;

  FakeApp() { builder.runtime(rt); }

  // Admits `allowed` from window main on the main page's origin only.
  ApplicationContext context(std::vector<std::string> allowed) {
    // The check is set separately below, so a context made from these four values alone has none.
    ApplicationContext ctx{"com.example.test", "Test", "1.0", nullptr};
    // The list is captured by value because the parameter is gone by the time a call is checked;
    // `this` is captured for the record.
    ctx.access = [this, allowed](const AccessQuery &q) {
      const bool local = q.frame_origin == "http://quelt.localhost";
      std::lock_guard lock(rec_mutex);
      // Recorded before the decision, so that refused calls leave a trace as well.
      rec.checked.push_back(std::string(q.command) + "|" + std::string(q.window_label) + "|" +
                            (local ? "local" : "remote:" + std::string(q.frame_origin)));
      if (!local || q.window_label != "main") return false;
      return std::find(allowed.begin(), allowed.end(), q.command) != allowed.end();
    };
    return ctx;
  }

  // Checks with EXPECT because gtest's ASSERT macros return without a value and need a void
  // function. A test that wants its own "main" window cannot use this, since the label would be
  // taken.
  Application build(ApplicationContext ctx) {
    builder.register_scheme(
        "quelt", [](SchemeRequest, SchemeResponder r) { r.respond(text_response(200, "ok")); });
    auto app = builder.build(std::move(ctx), backend);
    EXPECT_TRUE(app.ok()) << (app.ok() ? "" : app.error());
    // Calls fired without a window or frame origin arrive as coming from this window and its
    // origin, which the first case below shows in its answer.
    auto main = app->create_window({.label = "main", .url = "http://quelt.localhost/index.html"});
    EXPECT_TRUE(main.ok());
    return *app;
  }
};

// Sends four calls through the same road, each stopping at a different point, then uses the two
// records to tell a refusal by the access check from a command that no handler took.
TEST_F(FakeApp, AccessCheckRefusesBeforeTheHandler) {
  builder.invoke_handler([this](const InvokeCall &call) {
    {
      std::lock_guard lock(rec_mutex);
      rec.handled.push_back(call.command);
    }
    // False means the handler does not take the command, and the framework then answers "not
    // found" itself. With true the handler has taken over the answer.
    if (call.command != "store_call") return false;
    // nlohmann::json sorts object keys, so the expected text starts with "frame" although "label"
    // is given first here.
    call.responder.resolve(nlohmann::json{{"label", call.window_label},
                                          {"origin", call.origin_header.value_or("-")},
                                          {"frame", call.frame_origin},
                                          {"url", call.current_url.value_or("-")}});
    return true;
  });
  // "misspelt" is admitted on purpose, so that it gets past the check and reaches the handler;
  // agent_ui_state is left out.
  auto app = build(context({"store_call", "misspelt"}));

  struct Case {
    FakeInvoke call;
    bool ok;
    std::string answer;
  } cases[] = {
      // Admitted and handled: the handler sees the label, raw Origin header, frame origin, URL.
      {{.command = "store_call", .origin_header = "http://quelt.localhost"},
       true,
       R"({"frame":"http://quelt.localhost","label":"main","origin":"http://quelt.localhost","url":"http://quelt.localhost/index.html"})"},
      // Not in the table: the framework's own refusal, the handler never runs.
      {{.command = "agent_ui_state"},
       false,
       R"("Command agent_ui_state not allowed by the access table")"},
      // In the table but a remote frame of the same window: refused.
      {{.command = "store_call", .frame_origin = "https://evil.example"},
       false,
       R"("Command store_call not allowed by the access table")"},
      // Admitted but no handler takes it.
      {{.command = "misspelt"}, false, R"("Command misspelt not found")"},
  };
  for (auto &c : cases) {
    // The time limit turns a lost answer into a failed assertion instead of a hang.
    auto answer = backend->fire_invoke(c.call)->wait_for(1s);
    ASSERT_TRUE(answer.has_value()) << c.call.command;
    EXPECT_EQ(answer->ok, c.ok) << c.call.command;
    EXPECT_EQ(answer->json, c.answer) << c.call.command;
  }
  // Two of the four calls got here: agent_ui_state and the remote store_call are absent because
  // they were refused first.
  EXPECT_EQ(rec.handled, (std::vector<std::string>{"store_call", "misspelt"}));
  // Index 2 is the third call, as each call before it was checked once.
  EXPECT_EQ(rec.checked[2], "store_call|main|remote:https://evil.example");
}

TEST_F(FakeApp, WithoutAnAccessCheckEveryCallIsRefused) {
  bool reached = false;
  // The assignment also yields true, so this handler would claim any command; a refusal can
  // therefore not come from a handler that declined.
  builder.invoke_handler([&](const InvokeCall &) { return reached = true; });
  // No access function is set in this context, and that has to mean refusal, not admission.
  auto app = build(ApplicationContext{"id", "name", "1", nullptr});
  auto answer = backend->fire_invoke({.command = "shell_log"})->wait_for(1s);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_FALSE(reached);
}

// The handler owns the call it is given: the body the backend delivered reaches it unmoved in
// memory, so a handler that keeps the call for later copies nothing.
TEST_F(FakeApp, TheHandlerTakesTheBodyWithoutACopy) {
  // Null until the handler runs, so a handler that was skipped cannot pass the address comparison
  // at the end.
  const std::uint8_t *seen = nullptr;
  // Takes the call by value, unlike the const reference elsewhere, so that it can be moved into
  // the shared pointer. Moving a vector keeps its buffer and a copy would allocate another, which
  // is why equal addresses prove there was no copy.
  builder.invoke_handler([&](InvokeCall call) {
    auto kept = std::make_shared<InvokeCall>(std::move(call));
    seen = std::get<Bytes>(kept->body).data();
    kept->responder.resolve(nlohmann::json(nullptr));
    return true;
  });
  auto app = build(context({"big"}));
  Bytes body(1 << 20, 3);
  // Must be read before the body is moved into the call below.
  const std::uint8_t *sent = body.data();
  auto answer = backend->fire_invoke({.command = "big", .body = std::move(body)})->wait_for(10s);
  ASSERT_TRUE(answer) << "no answer";
  EXPECT_TRUE(answer->ok) << answer->json;
  EXPECT_EQ(seen, sent);
}

TEST_F(FakeApp, TaskAnswersAfterTheHandlerReturned) {
  builder.invoke_handler([this](const InvokeCall &call) {
    // The task needs its own copy, because the call is only borrowed for the length of the
    // handler. That copy keeps the request open: when the last one goes without an answer, the
    // responder rejects the call.
    InvokeResponder responder = call.responder;
    rt.spawn([responder]() -> asio::awaitable<void> {
      co_await quelt::async::sleep_for(5ms);
      responder.resolve(nlohmann::json("later"));
    });
    // Claims the call although nothing has been answered yet.
    return true;
  });
  auto app = build(context({"slow"}));
  auto pending = backend->fire_invoke({.command = "slow", .body = quelt::framework::Bytes{1, 2}});
  auto answer = pending->wait_for(2s);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  // The answer is JSON text, so the string keeps its quotes.
  EXPECT_EQ(answer->json, "\"later\"");
}

TEST_F(FakeApp, SchemesAnswerByNameAndUnknownOnesGet404) {
  // Request and responder are taken into a detached thread, so the answer comes after the handler
  // has returned. The body echoes the request's fields to show that they arrive unchanged.
  builder.register_scheme("queltagent", [](SchemeRequest req, SchemeResponder r) {
    std::thread([req = std::move(req), r] {
      r.respond(text_response(200, req.method + " " + req.url + " from " + req.webview_label));
    }).detach();
  });
  auto app = build(context({}));
  auto agent = backend->fire_scheme_request("queltagent",
                                            {.method = "GET",
                                             .url = "http://queltagent.localhost/settings.html",
                                             .webview_label = "agent-settings"});
  auto got = agent->wait_for(1s);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(got->body.begin(), got->body.end()),
            "GET http://queltagent.localhost/settings.html from agent-settings");
  // Only "quelt" and "queltagent" are registered here, so no handler can have produced this
  // answer.
  auto unknown = backend->fire_scheme_request("nothing", {.method = "GET", .url = "x"})->get();
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

TEST_F(FakeApp, WindowsCarryTheirScriptsAndHandlers) {
  std::vector<std::string> opened;
  // Built directly, because the fixture's build() would already have created a plain "main"
  // window.
  auto app = builder.build(context({}), backend);
  ASSERT_TRUE(app.ok());
  auto main = app->create_window(WindowOptions{
      .label = "main",
      .url = "http://quelt.localhost/index.html",
      .title = "Quelt",
      .size = {1280, 860},
      .min_size = Size{400, 500},
      .init_scripts = {{"top();", ScriptFrames::TopLevelOnly}, {"all();", ScriptFrames::AllFrames}},
      .on_navigation =
          [](const std::string &url) {
            return url.rfind("http://quelt.localhost", 0) == 0 ? NavigationDecision::Allow
                                                               : NavigationDecision::Deny;
          },
      .on_new_window = [&](const std::string &url, const std::string &) { opened.push_back(url); },
  });
  ASSERT_TRUE(main.ok());
  EXPECT_FALSE(app->create_window({.label = "main"}).ok()) << "labels are unique";

  auto scripts = backend->init_scripts("main");
  ASSERT_EQ(scripts.size(), 2u);
  // Scripts keep the order they were given in, so index 1 is "all();".
  EXPECT_EQ(scripts[1].frames, ScriptFrames::AllFrames);

  EXPECT_EQ(backend->fire_navigation("main", "https://elsewhere.example/"),
            NavigationDecision::Deny);
  EXPECT_EQ(*main->url(), "http://quelt.localhost/index.html") << "a refused navigation stays put";
  EXPECT_EQ(backend->fire_navigation("main", "http://quelt.localhost/b"),
            NavigationDecision::Allow);
  backend->fire_new_window("main", "https://example.com/doc", "");
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/doc"}));

  auto found = app->window("main");
  ASSERT_TRUE(found);
  // Goes through a handle looked up by label, not the one create_window returned; both stand for
  // the same window.
  EXPECT_TRUE(found->eval("window.hook && window.hook(1);").ok());
  EXPECT_TRUE(found->focus().ok());
  EXPECT_EQ(backend->evaluated_scripts("main"),
            (std::vector<std::string>{"window.hook && window.hook(1);"}));
  EXPECT_EQ(backend->window("main")->focus_count, 1);
  EXPECT_FALSE(app->window("other"));
}

TEST_F(FakeApp, WindowTitlesAndDestroyListeners) {
  auto app = build(context({}));
  auto pop = app.create_window({.label = "pop", .title = "First"});
  ASSERT_TRUE(pop.ok());
  EXPECT_EQ(*pop->title(), "First");
  ASSERT_TRUE(pop->set_title("Second").ok());
  EXPECT_EQ(*pop->title(), "Second");
  EXPECT_TRUE(pop->unminimize().ok() && pop->show().ok());
  EXPECT_EQ(backend->window("pop")->unminimize_count, 1);
  EXPECT_EQ(backend->window("pop")->show_count, 1);

  // Every listener runs once, whether the user or the program closes the window; none can be
  // added to a window that has gone.
  int heard = 0;
  // The listeners add different amounts, so the sum tells which ran and how often: 1 + 10 = 11,
  // while a second round would give 22.
  ASSERT_TRUE(pop->on_destroyed([&] { ++heard; }).ok());
  ASSERT_TRUE(pop->on_destroyed([&] { heard += 10; }).ok());
  backend->user_closes("pop");
  // Closing a window that has gone must not run the listeners again.
  backend->user_closes("pop");
  EXPECT_EQ(heard, 11);
  EXPECT_FALSE(pop->on_destroyed([&] { ++heard; }).ok());
  EXPECT_FALSE(pop->title().ok());

  // The label is free again once its window has closed.
  auto closed_by_program = app.create_window({.label = "pop"});
  ASSERT_TRUE(closed_by_program.ok());
  ASSERT_TRUE(closed_by_program->on_destroyed([&] { heard += 100; }).ok());
  ASSERT_TRUE(closed_by_program->close().ok());
  // 11 + 100: the first window's listeners stay silent when its namesake closes.
  EXPECT_EQ(heard, 111);
}

TEST_F(FakeApp, SetupRunsOnceBeforeTheLoopAndItsErrorEndsTheBuild) {
  std::vector<std::string> order;
  // The posted step would add "loop" if the event loop ever started. The error returned here
  // prevents that, so `order` ends with "setup" alone.
  builder.setup([&](Application &app) -> quelt::Status {
    order.push_back("setup");
    app.post([&] { order.push_back("loop"); });
    return quelt::Error{"the main window cannot be built"};
  });
  auto result = builder.run(context({}), backend);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "the main window cannot be built");
  EXPECT_EQ(order, (std::vector<std::string>{"setup"}));
  // The backend is shut down on the failing path too.
  EXPECT_TRUE(backend->was_shut_down());
}

TEST_F(FakeApp, LoopEndsWithExitOrWhenTheLastWindowCloses) {
  builder.plugin(std::make_shared<UpdaterPlugin>())
      .plugin(std::make_shared<NotificationPlugin>())
      .plugin(std::make_shared<DialogPlugin>());
  // The close is posted, not called at once: setup runs inside build(), and the window must still
  // be there when the test looks it up afterwards.
  builder.setup([&](Application &app) -> quelt::Status {
    auto w = app.create_window({.label = "main", .url = "http://quelt.localhost/"});
    if (!w.ok()) return std::move(w).take_error();
    // The user closes the window once the loop runs.
    app.post([this] { backend->user_closes("main"); });
    return {};
  });
  auto app = builder.build(context({}), backend);
  ASSERT_TRUE(app.ok());
  // Plugins are listed in the order they were added.
  EXPECT_EQ(app->plugin_names(), (std::vector<std::string>{"updater", "notification", "dialog"}));
  // Taken before the loop runs, to see how a handle behaves once its window has closed.
  auto main = app->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(app->run(), 0);
  EXPECT_TRUE(app->windows().empty());
  EXPECT_TRUE(main->is_closed());
  EXPECT_FALSE(main->eval("1").ok()) << "a handle of a closed window answers errors";
  EXPECT_TRUE(backend->was_shut_down());
}

TEST(FakeAppExit, ExitCodeFromAnyThread) {
  quelt::async::Runtime rt({.workers = 2});
  auto backend = std::make_shared<FakeBackend>();
  Builder builder;
  builder.runtime(rt);
  // No window is created, so the loop can only end through exit().
  auto app = builder.build({"id", "n", "1", nullptr}, backend);
  ASSERT_TRUE(app.ok());
  // The thread works on its own copy of the application, and the short sleep gives run() time to
  // enter the loop first.
  std::thread([a = *app] {
    std::this_thread::sleep_for(5ms);
    a.exit(3);
  }).detach();
  EXPECT_EQ(app->run(), 3);
}

}  // namespace
