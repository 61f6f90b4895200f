// An application on the in-process backend with the shared states of a started program, for
// driving commands, the tray and the update loop without a web view engine.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent/bridge.hpp"
#include "app/app_slot.hpp"
#include "app/dispatcher.hpp"
#include "app/ui_language.hpp"
#include "app/update_host.hpp"
#include "base/async/runtime.hpp"
#include "files/app_files.hpp"
#include "files/exchange_folders.hpp"
#include "framework/application.hpp"
#include "framework/fake/fake_backend.hpp"
#include "hosted/hosted_requests.hpp"
#include "net/net_fetches.hpp"
#include "net/net_sockets.hpp"
#include "net/oauth_sessions.hpp"
#include "peer/dispatcher.hpp"
#include "platform/dialogs.hpp"
#include "store/store_registry.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"
#include "web_bundle/web_runtime.hpp"
#include "web_tiles/web_tiles.hpp"

namespace quelt::app::testing {

using namespace std::chrono_literals;

// A private temporary folder, removed at the end.
class ScratchDir : public testing_support::TempDir {
 public:
  ScratchDir() : TempDir("quelt-app") {}
};

struct AppFixture {
  async::Runtime rt{{.workers = 2, .blocking_threads = 4}};
  std::shared_ptr<framework::fake::FakeBackend> backend =
      std::make_shared<framework::fake::FakeBackend>();
  ScratchDir dir;
  std::optional<framework::Application> app;
  std::shared_ptr<web_bundle::WebRuntime> web;

  // `with_states`: register every shared state that commands look up; `dialogs`: the dialog
  // plug-in's backend (none when not given).
  explicit AppFixture(bool with_states = true,
                      std::shared_ptr<platform::Dialogs> dialogs = nullptr) {
    ::setenv("APPDATA", (dir.path() / "roaming").c_str(), 1);
    ::setenv("LOCALAPPDATA", (dir.path() / "local").c_str(), 1);
    framework::Builder builder;
    builder.runtime(rt);
    if (dialogs) builder.plugin(std::make_shared<framework::DialogPlugin>(dialogs));
    framework::ApplicationContext context;
    context.identifier = "com.wextaldb.quelt.desktop";
    context.version = "0.1.29";
    auto built = builder.build(std::move(context), backend);
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
    app = std::move(built).value();
    app_slot(*app);
    if (!with_states) return;
    app->manage(std::make_shared<net::NetFetches>());
    app->manage(std::make_shared<net::OAuthSessions>());
    app->manage(std::make_shared<net::NetSockets>());
    app->manage(peer::new_dispatcher());
    app->manage(store::new_store_registry(dir.path() / "roaming" / "SQLite"));
    app->manage(std::make_shared<files::AppFiles>(dir.path() / "AppFiles"));
    app->manage(files::load_exchange_folders(dir.path()));
    app->manage(std::make_shared<hosted::HostedRequests>());
    app->manage(web_tiles::new_web_tiles({}));
    app->manage(agent::new_bridge(dir.path() / "roaming", rt, {}, {}));
    app->manage(std::make_shared<agent::LastExport>());
    web = std::make_shared<web_bundle::WebRuntime>();
    web->ota = web_bundle::new_ota(dir.path() / "roaming", dir.path() / "local",
                                   dir.path() / "resources" / "quelt", std::nullopt);
    web->active = std::make_shared<web_bundle::ActiveWeb>(web_bundle::UpdateRequired{});
    web->shell_update_check = [] {};
    app->manage(web->active);
    app->manage(web);
    app->manage(make_update_host(*app, app_slot(*app), web));
  }

  ~AppFixture() {
    // Relaunch and watchdog threads of the web runtime end on their own; wait for them.
    if (web) testing_support::eventually([this] { return web->busy_threads.load() == 0; }, 20s);
    app->state<AppSlot>()->release();
    app->exit(0);
    app->run();
    load_ui_language(dir.path() / "no-such-folder");
  }

  // Dispatches a call from window `main` and waits for its answer; `returned_answered` tells
  // whether the call had its answer when dispatch_command returned.
  struct Outcome {
    bool handled = false;
    bool returned_answered = false;
    std::optional<framework::InvokeAnswer> answer;
  };
  Outcome call(const std::string &command,
               framework::InvokeBody body = nlohmann::ordered_json::object(),
               std::string label = "main") {
    auto pending = std::make_shared<framework::fake::Pending<framework::InvokeAnswer>>();
    framework::InvokeCall call;
    call.command = command;
    call.body = std::move(body);
    call.window_label = label;
    call.webview_label = label;
    call.responder =
        framework::InvokeResponder([pending](framework::InvokeAnswer a) { pending->set(a); });
    Outcome out;
    out.handled = dispatch_command(call, *app);
    out.returned_answered = call.responder.answered();
    call = {};
    if (out.handled) out.answer = pending->wait_for(10s);
    return out;
  }
};

}  // namespace quelt::app::testing
