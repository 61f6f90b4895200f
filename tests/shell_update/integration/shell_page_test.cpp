// The combined check from a page of the running shell (headless Chromium): both halves answer
// from the local HTTPS server, and the page hears of the updates.
#include "tests/app/e2e/shell_page.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "shell_update/update_host.hpp"
#include "tests/shell_update/integration/release_site.hpp"

namespace quelt::shell_update {
namespace {

using namespace std::chrono_literals;

TEST(ShellPage, WebUpdatesCheckAnswersBothHalves) {
  testing::ReleaseSite site;
  ASSERT_TRUE(site.ok()) << "the local HTTPS server did not start";
  site.publish("0.2.0");
  ASSERT_TRUE(site.server.publish(7, "2026.12.7"));
  ::setenv("QUELT_SHELL_RELEASE_BASE", site.base().c_str(), 1);
  ::setenv("QUELT_SHELL_UPDATE_PUBKEY", site.signer.public_key().c_str(), 1);
  ::setenv("QUELT_SHELL_UPDATE_CA_FILE", site.server.ca_file().c_str(), 1);
  ::setenv("QUELT_WEB_UPDATE_MANIFEST_URL", site.server.manifest_url().c_str(), 1);
  ::setenv("QUELT_WEB_UPDATE_KEYS", site.server.public_key().c_str(), 1);
  ::setenv("QUELT_WEB_UPDATE_CA_FILE", site.server.ca_file().c_str(), 1);

  app::e2e::ScratchDir dir;
  app::e2e::run_with_page(dir, [&](framework::Application &app, auto &backend) {
    ASSERT_TRUE(app::e2e::wait_for_page(backend));
    auto reply = app::e2e::run_scenario(backend, R"JS(
      const first = await window.WextalNativeShell.webUpdates.check();
      const banner = document.getElementById("quelt-desktop-update");
      const second = await window.__queltIpc.invoke("web_updates_check", {});
      return {first, second, banner: banner ? banner.textContent : null};
    )JS",
                                        90s);
    ASSERT_FALSE(reply.contains("thrown")) << reply.dump();
    const auto &value = reply["value"];
    EXPECT_EQ(value["first"].dump(),
              R"({"buildNumber":7,"shell":{"status":"ready","version":"0.2.0"},)"
              R"("status":"downloaded","version":"2026.12.7"})");
    // Known now: the shell half announces it again without a request.
    EXPECT_EQ(value["second"]["shell"].dump(), R"({"status":"ready","version":"0.2.0"})");
    EXPECT_TRUE(value["banner"].is_string()) << value.dump();
    auto host = app.state<UpdateHost>();
    ASSERT_TRUE(host);
    std::lock_guard lock(host->state->ready_mutex);
    ASSERT_TRUE(host->state->ready);
    EXPECT_EQ(host->state->ready->release.version, "0.2.0");
  });
  EXPECT_EQ(site.server.requests_log().find("/desktop/beta/latest.json"),
            site.server.requests_log().rfind("/desktop/beta/latest.json"))
      << "one request for the release document";
  for (const char *name :
       {"QUELT_SHELL_RELEASE_BASE", "QUELT_SHELL_UPDATE_PUBKEY", "QUELT_SHELL_UPDATE_CA_FILE",
        "QUELT_WEB_UPDATE_MANIFEST_URL", "QUELT_WEB_UPDATE_KEYS", "QUELT_WEB_UPDATE_CA_FILE"})
    ::unsetenv(name);
}

}  // namespace
}  // namespace quelt::shell_update
