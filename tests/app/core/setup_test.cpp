// The setup step on the in-process backend: the states it registers, window `main`, the UI
// language it loads, its two information lines (absent, with the settings file unread, when
// the filter is "warn"), and the quelt scheme serving while no web build is available.
#include "app/setup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "app/schemes.hpp"
#include "app/tray.hpp"
#include "base/log_setup.hpp"
#include "platform/folders.hpp"
#include "shell_update/update_host.hpp"
#include "tests/app/core/app_fixture.hpp"
#include "tests/support/special_files.hpp"
#include "web_tiles/web_tiles.hpp"

namespace quelt::app {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;

// Runs the real setup step inside a scratch folder and inspects what it leaves behind: registered
// states, window `main`, tray labels and log text. SetupRun points the data-folder variables at
// the scratch folder, writes the settings and language files, lets `plant` alter them, and then
// builds the application while capturing the log. Those variables and the loaded UI language
// belong to the whole process, so each run sets the variables anew and its destructor resets the
// language. A failed build leaves `app` empty, which is why tests check it before use.
struct SetupRun {
  // First member, hence destroyed last: the application and backend declared below go before the
  // runtime does.
  async::Runtime rt{{.workers = 2, .blocking_threads = 2}};
  std::shared_ptr<framework::fake::FakeBackend> backend =
      std::make_shared<framework::fake::FakeBackend>();
  ScratchDir dir;
  // The last part of this path has to equal the identifier given to the context below, otherwise
  // setup would look in another folder than the one the files are written to.
  std::filesystem::path app_data = dir.path() / "roaming" / "com.wextaldb.quelt.desktop";
  std::optional<framework::Application> app;
  std::shared_ptr<AppSlot> slot = std::make_shared<AppSlot>();
  std::string log;

  // `plant` may change the app data folder after the settings and language files are written.
  SetupRun(const char *filter, const std::string &settings = R"({"updateChannel":"stable"})",
           const char *language = nullptr,
           const std::function<void(const std::filesystem::path &)> &plant = {}) {
    ::setenv("APPDATA", (dir.path() / "roaming").c_str(), 1);
    ::setenv("LOCALAPPDATA", (dir.path() / "local").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    // An output stream does not create missing folders, so this has to come before the files are
    // written.
    std::filesystem::create_directories(app_data);
    std::ofstream(app_data / "quelt-desktop.json") << settings;
    // Null means no file at all, which is different from an empty one.
    if (language) std::ofstream(app_data / "ui-language") << language;
    // Runs after the environment is set and the files are written, so it can both resolve the
    // platform folders and replace those files.
    if (plant) plant(app_data);
    framework::Builder builder;
    builder.runtime(rt);
    builder.manage(slot);
    builder.register_scheme(kQueltScheme, quelt_scheme_handler(slot));
    builder.setup([this](framework::Application &a) {
      // The slot is filled before setup_app because the scheme handler finds the application
      // through it.
      slot->set(a);
      return setup_app(a);
    });
    framework::ApplicationContext context;
    context.identifier = "com.wextaldb.quelt.desktop";
    context.version = "0.1.29";
    // The capture covers the build alone, so `log` holds start-up messages and nothing from the
    // test body.
    log::LogCapture capture(log::parse_log_filter(filter));
    auto built = builder.build(std::move(context), backend);
    log = capture.text();
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
    if (built.ok()) app = std::move(built).value();
  }
  ~SetupRun() {
    // The shared slot gives up the application first; only then is the application told to exit
    // and run to its end.
    slot->release();
    if (app) {
      app->exit(0);
      app->run();
    }
    // The language outlives the application, so it is reset here; otherwise a "pl" run would
    // change the labels and scripts of later tests.
    load_ui_language(dir.path() / "none");
  }
};

TEST(Setup, RegistersTheStatesAndBuildsWindowMain) {
  SetupRun run("info", R"({"updateChannel":"stable"})", "pl");
  ASSERT_TRUE(run.app);
  auto &app = *run.app;
  EXPECT_TRUE(app.state<web_bundle::ActiveWeb>());
  EXPECT_TRUE(app.state<web_bundle::Ota>());
  EXPECT_TRUE(app.state<web_bundle::WebRuntime>());
  // Fatal, because the next line dereferences the state.
  ASSERT_TRUE(app.state<store::StoreRegistry>());
  EXPECT_EQ(app.state<store::StoreRegistry>()->folder, run.app_data / "SQLite");
  ASSERT_TRUE(app.state<files::AppFiles>());
  EXPECT_EQ(app.state<files::AppFiles>()->folder, run.app_data / "AppFiles");
  EXPECT_TRUE(app.state<hosted::HostedRequests>());
  EXPECT_TRUE(app.state<web_tiles::WebTiles>());
  EXPECT_TRUE(app.state<agent::Bridge>());
  EXPECT_TRUE(app.state<agent::LastExport>());
  EXPECT_TRUE(app.state<AgentAccessItem>());
  ASSERT_TRUE(app.state<shell_update::UpdateHost>());
  // The update host holds the menu item weakly, so a successful lock shows both that the tray item
  // was linked and that it is still alive.
  EXPECT_TRUE(*app.state<shell_update::UpdateHost>()->state->menu_item.lock());
  ASSERT_TRUE(app.state<files::ExchangeFolders>());
  EXPECT_EQ(app.state<files::ExchangeFolders>()->registry_file(),
            run.app_data / "exchange-folders.json");
  // The stored language is loaded before the window and the tray are made.
  EXPECT_EQ(current_ui_language(), 7);
  auto main = run.backend->window("main");
  ASSERT_TRUE(main);
  // rfind with position 0 can only match at the start, so a result of 0 means the script begins
  // with this line.
  EXPECT_EQ(
      main->options.init_scripts.at(0).source.rfind("window.__queltDesktopLanguage = \"pl\";\n", 0),
      0u);
  // The Polish label shows that the tray, too, was built after the language was loaded.
  EXPECT_EQ(app.state<Tray>()->item("agent-access")->label(), "Dost\u0119p agent\u00f3w \u2026");
  // The setup step creates none of the folders it names.
  EXPECT_FALSE(std::filesystem::exists(run.app_data / "SQLite"));
  EXPECT_FALSE(std::filesystem::exists(run.app_data / "AppFiles"));
}

TEST(Setup, LogsWhereTheStoresLiveAndTheShellWithItsChannel) {
  SetupRun run("info");
  EXPECT_NE(run.log.find("INFO  quelt_desktop_lib] WextalDB stores in " +
                         (run.app_data / "SQLite").string() + "\n"),
            std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("INFO  quelt_desktop_lib] Quelt shell 0.1.29 (stable channel)\n"),
            std::string::npos)
      << run.log;
}

TEST(Setup, WithTheFilterAtWarnNeitherLineAppearsAndTheSettingsAreNotRead) {
  // An unknown channel warns when the file is read; at "info" it is read, at "warn" it is not.
  SetupRun read("info", R"({"updateChannel":"nightly"})");
  // The warning proves that the settings file was read; the beta channel in the next check is the
  // fallback for the unknown name.
  EXPECT_NE(read.log.find("unknown update channel \"nightly\", using beta"), std::string::npos)
      << read.log;
  EXPECT_NE(read.log.find("Quelt shell 0.1.29 (beta channel)"), std::string::npos);

  SetupRun quiet("warn", R"({"updateChannel":"nightly"})");
  ASSERT_TRUE(quiet.app);
  EXPECT_EQ(quiet.log.find("WextalDB stores in"), std::string::npos) << quiet.log;
  EXPECT_EQ(quiet.log.find("Quelt shell"), std::string::npos) << quiet.log;
  // This is the real evidence that the file stayed unread: a warning would pass the "warn" filter,
  // whereas the two information lines would be filtered out in any case.
  EXPECT_EQ(quiet.log.find("unknown update channel"), std::string::npos) << quiet.log;
}

TEST(Setup, QueltSchemeServesTheNeedsUpdatePageWithoutABuild) {
  SetupRun run("warn");
  ASSERT_TRUE(run.app);
  // No shipped build beside the test program and no update source: an update is required.
  auto root = web_bundle::current_web_root(*run.app->state<web_bundle::ActiveWeb>());
  ASSERT_TRUE(std::holds_alternative<web_bundle::UpdateRequired>(root));
  auto response = run.backend
                      ->fire_scheme_request(
                          "quelt", {.method = "GET", .url = "http://quelt.localhost/index.html"})
                      ->wait_for(5s);
  ASSERT_TRUE(response);
  // Even without a build the page gets content to show, so an empty body would be a failure.
  EXPECT_FALSE(response->body.empty());
  auto main = run.backend->window("main");
  ASSERT_TRUE(main);
  // The page is served under the usual address; the window is not sent elsewhere.
  EXPECT_EQ(main->url, "http://quelt.localhost/index.html");
}

// Start-up with a FIFO (or a link to one) at every file the shell keeps: it finishes, with the
// defaults, and the files with a `.bad` rule are kept under that name.
TEST(Setup, FinishesWithFifosAtTheKeptFiles) {
  std::vector<std::filesystem::path> fifos;
  std::filesystem::path app_data;
  auto plant = [&](const std::filesystem::path &folder) {
    // Copied out because `plant` runs inside SetupRun's constructor, when `run` does not hold a
    // value yet.
    app_data = folder;
    // SetupRun has already written a regular file under this name, which must go before a FIFO can
    // take its place.
    std::filesystem::remove(folder / "quelt-desktop.json");
    for (const char *name : {"quelt-state.json", "agent-access.json", "exchange-folders.json",
                             "quelt-desktop.json", "ui-language"}) {
      for (auto &fifo :
           testing_support::plant_special(testing_support::Special::fifo, folder / name))
        fifos.push_back(fifo);
    }
    // Resolved here and not earlier, since it depends on the variables the constructor has just
    // set.
    auto local = platform::app_local_data_dir();
    ASSERT_TRUE(local.ok());
    for (auto &fifo : testing_support::plant_special(
             testing_support::Special::link_to_fifo,
             *local / "quelt-web" / "builds" / "3" / ".quelt-verified.json"))
      fifos.push_back(fifo);
  };
  // Optional so that construction and destruction can each be placed inside a call that checks for
  // waiting.
  std::optional<SetupRun> run;
  testing_support::expect_no_wait([&] { run.emplace("info", "", nullptr, plant); }, fifos,
                                  "start-up");
  ASSERT_TRUE(run && run->app);
  // The language file is a FIFO, so no language is loaded from it.
  EXPECT_EQ(current_ui_language(), platform::kLanguageNotChosen);
  EXPECT_NE(run->log.find("Quelt shell 0.1.29 (beta channel)"), std::string::npos) << run->log;
  for (const char *name : {"quelt-state.json", "agent-access.json"}) {
    // The entry under the `.bad` name is still a FIFO: it was set aside as it stood, not replaced
    // by a regular file.
    EXPECT_EQ(testing_support::kind_at(app_data / (std::string(name) + ".bad")),
              static_cast<mode_t>(S_IFIFO))
        << name;
  }
  auto exchange = run->app->state<files::ExchangeFolders>();
  ASSERT_TRUE(exchange);
  // A registry that cannot be read counts as empty, so a lookup finds nothing.
  EXPECT_FALSE(exchange->lookup("any"));
  // Shutting down is held to the same rule as starting: it may not block on any of the FIFOs.
  testing_support::expect_no_wait([&] { run.reset(); }, fifos, "the end of the run");
}

TEST(Setup, FailsWhenWindowMainCannotBeBuilt) {
  async::Runtime rt({.workers = 1, .blocking_threads = 1});
  ScratchDir dir;
  ::setenv("APPDATA", (dir.path() / "roaming").c_str(), 1);
  ::setenv("LOCALAPPDATA", (dir.path() / "local").c_str(), 1);
  auto backend = std::make_shared<framework::fake::FakeBackend>();
  // Makes the next window creation fail with this text, which must travel through setup_app into
  // the build error.
  backend->fail_next_window("no display");
  auto slot = std::make_shared<AppSlot>();
  framework::Builder builder;
  builder.runtime(rt);
  builder.manage(slot);
  builder.setup([slot](framework::Application &a) {
    slot->set(a);
    return setup_app(a);
  });
  auto built = builder.build({}, backend);
  // Released before the fatal check, because a failing ASSERT leaves the test at once and would
  // skip it.
  slot->release();
  ASSERT_FALSE(built.ok());
  EXPECT_NE(built.error().find("no display"), std::string::npos) << built.error();
}

}  // namespace
}  // namespace quelt::app
