// The window gate on the road of real calls: the framework's access table first, then the gate,
// then the dispatcher. Cases that the access table admits but the gate must judge: origin
// headers (slash, case, bytes outside printable ASCII), ports, and the agent windows.
#include <gtest/gtest.h>

#include "app/app_icon.hpp"
#include "app/command_handler.hpp"
#include "app/command_table.hpp"
#include "base/log_setup.hpp"
#include "framework/fake/fake_backend.hpp"
#include "manifest/application_context.hpp"
#include "manifest/framework_access.hpp"
#include "tests/app/core/app_fixture.hpp"

namespace quelt::app {
namespace {

using namespace std::chrono_literals;
using framework::fake::FakeInvoke;

struct GateRoad {
  async::Runtime rt{{.workers = 2, .blocking_threads = 2}};
  std::shared_ptr<framework::fake::FakeBackend> backend =
      std::make_shared<framework::fake::FakeBackend>();
  std::optional<framework::Application> app;

  GateRoad() {
    auto context =
        manifest::build_application_context(command_classes(), load_default_window_icon());
    EXPECT_TRUE(context.ok());
    auto shared = std::make_shared<const manifest::ApplicationContext>(std::move(context).value());
    auto slot = std::make_shared<AppSlot>();
    framework::Builder builder;
    builder.runtime(rt);
    builder.manage(slot);
    builder.manage(
        agent::new_bridge(std::filesystem::path(::testing::TempDir()) / "gate-road", rt, {}, {}));
    builder.invoke_handler([slot](const framework::InvokeCall &call) {
      return guarded_invoke_handler(call, *slot->get());
    });
    auto built = builder.build(manifest::framework_context(shared), backend);
    EXPECT_TRUE(built.ok());
    app = std::move(built).value();
    slot->set(*app);
    for (auto [label, url] : {std::pair{"main", "http://quelt.localhost/index.html"},
                              std::pair{"agent-settings", "http://queltagent.localhost/s.html"},
                              std::pair{"agent-pairing-", "http://queltagent.localhost/p.html"},
                              std::pair{"agent-pairing-42", "http://queltagent.localhost/p.html"},
                              std::pair{"agent-settings2", "http://queltagent.localhost/s.html"}})
      EXPECT_TRUE(app->create_window({.label = label, .url = url}).ok()) << label;
  }
  ~GateRoad() {
    app->state<AppSlot>()->release();
    app->exit(0);
    app->run();
  }

  std::string call(FakeInvoke invoke) {
    auto answer = backend->fire_invoke(std::move(invoke))->wait_for(5s);
    return answer ? answer->json : "(no answer)";
  }
};

const std::string kNotAllowed = R"("not allowed")";
const std::string kLogged = R"(null)";
const std::string kAgentCleared = R"(null)";

TEST(GateRoad, TableOfEdgeCases) {
  GateRoad road;
  struct Case {
    FakeInvoke call;
    std::string answer;
  } cases[] = {
      // Window main on its origin: the header decides when there is one.
      {{.command = "shell_log",
        .body = nlohmann::ordered_json{{"level", "x"}, {"message", "m"}},
        .origin_header = "http://quelt.localhost"},
       kLogged},
      {{.command = "shell_log", .body = nlohmann::ordered_json{{"level", "x"}, {"message", "m"}}},
       kLogged},
      {{.command = "shell_log", .origin_header = "http://quelt.localhost/"}, kNotAllowed},
      {{.command = "shell_log", .origin_header = "HTTP://QUELT.LOCALHOST"}, kNotAllowed},
      {{.command = "shell_log", .origin_header = "http://quelt.localhost:80"}, kNotAllowed},
      {{.command = "shell_log", .origin_header = "http://queltagent.localhost"}, kNotAllowed},
      {{.command = "shell_log", .origin_header = "null"}, kNotAllowed},
      // A header with a byte outside printable ASCII counts as absent: the window decides.
      {{.command = "shell_log",
        .body = nlohmann::ordered_json{{"level", "x"}, {"message", "m"}},
        .origin_header = "http://quelt.localhost\xe4"},
       kLogged},
      {{.command = "shell_log",
        .origin_header = "http://quelt.localhost\x7f",
        .frame_origin = "http://quelt.localhost",
        .current_url = "http://quelt.localhost:8080/index.html"},
       kNotAllowed},
      // An explicit non-default port is another origin.
      {{.command = "shell_log",
        .frame_origin = "http://quelt.localhost",
        .current_url = "http://quelt.localhost:8080/"},
       kNotAllowed},
      // Agent windows on the agent origin reach the agent commands.
      {{.command = "agent_ui_disconnect", .window_label = "agent-settings"}, kAgentCleared},
      {{.command = "agent_ui_disconnect",
        .window_label = "agent-settings",
        .origin_header = "http://queltagent.localhost"},
       kAgentCleared},
      {{.command = "agent_ui_clear_log", .window_label = "agent-pairing-"}, kAgentCleared},
      {{.command = "agent_ui_clear_log", .window_label = "agent-pairing-42"}, kAgentCleared},
      {{.command = "agent_ui_state",
        .window_label = "agent-settings",
        .origin_header = "http://quelt.localhost"},
       kNotAllowed},
  };
  for (auto &c : cases) {
    std::string where = c.call.command + " from " + c.call.window_label + " header " +
                        c.call.origin_header.value_or("(none)");
    EXPECT_EQ(road.call(c.call), c.answer) << where;
  }
}

TEST(GateRoad, RefusalIsLoggedWithTheHeaderAndUrlEscaped) {
  GateRoad road;
  log::LogCapture capture(log::parse_log_filter("warn"));
  EXPECT_EQ(road.call({.command = "shell_log",
                       .origin_header = std::string("http://a\"b\x07\xe4"),
                       .frame_origin = "http://quelt.localhost",
                       .current_url = "http://quelt.localhost:8080/x\"y\\z"}),
            kNotAllowed);
  EXPECT_NE(
      capture.text().find(
          R"(WARN  quelt_desktop_lib] refused IPC shell_log (Origin header Some("http://a\"b\x7\xe4"), window at Some("http://quelt.localhost:8080/x\"y\\z")))"),
      std::string::npos)
      << capture.text();
}

// Arguments are read from the text the page posts with the depth limit of outside JSON, before
// any command sees them: the body object is the first level, so a `result` of 126 arrays makes
// 127 levels (read) and one of 127 arrays makes 128 (refused). A value nested 100,000 deep once
// overflowed the stack when report_boot_check wrote it into its log line.
TEST(InvokeRoad, ArgumentsNestedTooDeepAreRefusedBeforeTheCommand) {
  GateRoad road;
  log::LogCapture capture(log::parse_log_filter("info"));
  auto deep = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  const std::string too_deep = R"("IPC arguments are not JSON: nested deeper than 127 levels")";
  const std::string tools = R"({"pageId":"p","tools":)";
  const std::string result = R"({"callId":"c","pageId":"p","ok":true,"result":)";
  struct Case {
    const char *command;
    std::string json_text;
    std::string answer;
  } cases[] = {
      {"report_boot_check", R"({"result":)" + deep(126) + "}", "null"},
      {"report_boot_check", R"({"result":)" + deep(127) + "}", too_deep},
      {"report_boot_check", R"({"result":)" + deep(100000) + "}", too_deep},
      {"agent_tool_result", result + deep(126) + "}", "null"},
      {"agent_tool_result", result + deep(100000) + "}", too_deep},
      {"agent_tools_changed", tools + deep(100000) + "}", too_deep},
      {"shell_log", "{\"level\":\"info\",", R"("IPC arguments are not JSON: parse error)"},
  };
  for (const Case &c : cases) {
    const std::string answer = road.call({.command = c.command, .json_text = c.json_text});
    if (c.answer.ends_with('"')) {
      EXPECT_EQ(answer, c.answer) << c.command << " " << c.json_text.size();
    } else {
      EXPECT_TRUE(answer.starts_with(c.answer)) << c.command << ": " << answer;
    }
  }
  // The accepted 127-level value reached report_boot_check and was logged whole.
  EXPECT_NE(capture.text().find(deep(126)), std::string::npos);
}

}  // namespace
}  // namespace quelt::app
