// The combined check from a page of the running shell (headless Chromium): both halves answer
// from the local HTTPS server, and the page hears of the updates. The shell starts without a
// web build, so its first web pass installs build 7; the check after its boot report downloads
// the newer shell.
#include "tests/app/e2e/shell_page.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "shell_update/program_archive.hpp"
#include "shell_update/update_host.hpp"
#include "tests/shell_update/integration/release_site.hpp"
#include "tests/support/test_build.hpp"

namespace quelt::shell_update {
namespace {

using namespace std::chrono_literals;

TEST(ShellPage, TEST_BUILD_ONLY(WebUpdatesCheckAnswersBothHalves)) {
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
  // A program folder of its own, as a release unpacks it: only such a folder takes updates.
  const auto program_folder = dir.path() / "Quelt";
  std::filesystem::create_directory(program_folder);
  ASSERT_TRUE(unpack_program_archive(testing::make_tar_gz(testing::program_entries("0.1.29")),
                                     program_folder)
                  .ok());
  app::e2e::run_with_page(
      dir,
      [&](framework::Application &app, auto &backend) {
        ASSERT_TRUE(app::e2e::wait_for_page(backend));
        auto host = app.state<UpdateHost>();
        ASSERT_TRUE(host);
        ASSERT_TRUE(
            app::e2e::wait_until([&] { return host->state->ready.lock()->has_value(); }, 90s))
            << "the check after the boot report downloads the newer shell";
        ASSERT_TRUE(site.server.publish(8, "2026.12.8"));
        auto reply = app::e2e::run_scenario(backend, R"JS(
      const first = await window.WextalNativeShell.webUpdates.check();
      const banner = document.getElementById("quelt-desktop-update");
      const second = await window.__queltIpc.invoke("web_updates_check", {});
      return {first, second, banner: banner ? banner.textContent : null};
    )JS",
                                            90s);
        ASSERT_FALSE(reply.contains("thrown")) << reply.dump();
        const auto &value = reply["value"];
        // The web pass downloads build 8; the known shell update is announced without a request.
        const std::string both = R"({"buildNumber":8,"shell":{"status":"ready","version":"0.2.0"},)"
                                 R"("status":"downloaded","version":"2026.12.8"})";
        EXPECT_EQ(value["first"].dump(), both);
        EXPECT_EQ(value["second"].dump(), both);
        EXPECT_TRUE(value["banner"].is_string()) << value.dump();
        auto ready = host->state->ready.lock();
        ASSERT_TRUE(*ready);
        EXPECT_EQ((*ready)->release.version, "0.2.0");
      },
      program_folder);
  EXPECT_EQ(site.server.requests_log().find("/desktop/beta/latest.json"),
            site.server.requests_log().rfind("/desktop/beta/latest.json"))
      << "one request for the release document: " << site.server.requests_log();
  for (const char *name :
       {"QUELT_SHELL_RELEASE_BASE", "QUELT_SHELL_UPDATE_PUBKEY", "QUELT_SHELL_UPDATE_CA_FILE",
        "QUELT_WEB_UPDATE_MANIFEST_URL", "QUELT_WEB_UPDATE_KEYS", "QUELT_WEB_UPDATE_CA_FILE"})
    ::unsetenv(name);
}

}  // namespace
}  // namespace quelt::shell_update
