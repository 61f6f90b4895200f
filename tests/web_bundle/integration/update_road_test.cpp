// The web-bundle update road end to end against a local HTTPS server: a test CA and server
// certificate made with openssl, bundles made and signed with quelt-bundle-sign, downloads through
// the real HTTP client, and the runtime's relaunch, watchdog and boot-complete handling with a
// recording stand-in for window `main`.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/support/eventually.hpp"
#include "tests/web_bundle/integration/update_server.hpp"
#include "tests/web_bundle/recording_window.hpp"
#include "tests/web_bundle/temp_dir.hpp"
#include "web_bundle/app_scheme.hpp"
#include "web_bundle/boot_state.hpp"
#include "web_bundle/web_runtime.hpp"
#include "web_bundle/web_update_config.hpp"

namespace quelt::web_bundle {
namespace {

using namespace std::chrono_literals;
using testing::read_text;
using testing::TempDir;
using testing::UpdateServer;
using testing::write_text;

// The shell's side: data folders, the shipped build, the runtime and a recording window.
struct Shell : testing::RecordingWindow {
  TempDir dir;

  Shell(const UpdateServer &server, const std::string &manifest_url) {
    std::filesystem::create_directories(dir / "resources");
    std::filesystem::copy(QUELT_SHIPPED_WEB_DIR, dir / "resources/quelt",
                          std::filesystem::copy_options::recursive);
    auto source = make_web_update_source(manifest_url, {server.public_key()});
    rt->ota = new_ota(dir / "roaming", dir / "local", dir / "resources/quelt", source);
    rt->ota->seams.fetcher = make_curl_fetcher(CurlFetcherSettings{server.ca_file()});
    rt->watchdog_delay = 300ms;
  }
  ~Shell() { wait_settled(); }

  void start() {
    rt->active = choose_initial_web_build(*rt->ota);
    start_boot_watchdog(rt);
  }
  // The page of the current launch loads; with `boots` it also reports boot-complete.
  void load_page(bool boots) {
    auto page = serve_main_request(*rt->active, {"GET", kMainStartUrl}, 0);
    ASSERT_EQ(page.status, 200);
    if (boots) report_boot_complete(rt);
  }
  void wait_for_launch(std::uint64_t launch) {
    testing_support::eventually([&] { return rt->active->launch() >= launch; });
    ASSERT_GE(rt->active->launch(), launch);
  }
  std::string served_file(const std::string &path) {
    return serve_main_request(*rt->active, {"GET", "http://quelt.localhost" + path}, 0).body_text();
  }
  BootState state() { return read_boot_state(rt->ota->statePath).state; }
  std::optional<WebBuild> build() { return web_build_info(*rt->active); }
};

class UpdateRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_FAIL() << "could not set up the test CA, signing key or HTTPS server";
  }
  UpdateServer server_;
};

TEST_F(UpdateRoad, DownloadAnnounceRelaunchAndBoot) {
  ASSERT_TRUE(server_.publish(2, "0.2.0"));
  Shell shell(server_, server_.manifest_url());
  shell.start();
  ASSERT_TRUE(shell.build());
  EXPECT_FALSE(shell.build()->downloaded);  // starts on the shipped build
  EXPECT_EQ(shell.build()->buildNumber, 1u);

  // Its boot-complete runs the gated pass, which downloads build 2 and announces it.
  shell.load_page(true);
  EXPECT_EQ(shell.state().lastGoodBuild, 1u);
  ASSERT_EQ(shell.scripts.size(), 1u);
  EXPECT_EQ(shell.scripts[0],
            R"(window.__queltDesktopUpdateReady && window.__queltDesktopUpdateReady("0.2.0");)");
  EXPECT_NE(server_.requests_log().find("/stable/quelt-web-bundle.json cache-control=no-cache"),
            std::string::npos);

  // The page's relaunch switches to it, and its boot is recorded.
  relaunch_web(shell.rt);
  shell.wait_for_launch(2);
  ASSERT_TRUE(shell.build());
  EXPECT_TRUE(shell.build()->downloaded);
  EXPECT_EQ(shell.build()->buildNumber, 2u);
  EXPECT_EQ(shell.served_file("/build.txt"), "0.2.0");
  shell.load_page(true);
  EXPECT_EQ(shell.state().lastGoodBuild, 2u);
  EXPECT_EQ(shell.state().minWebBuild, 2u);
  shell.wait_settled();  // the watchdog of the booted launch ends without effect
  EXPECT_EQ(shell.rt->active->launch(), 2u);
  EXPECT_EQ(shell.navigations, std::vector<std::string>{kMainStartUrl});
  EXPECT_EQ(web_updates_info_web(*shell.rt->active).dump(),
            R"({"version":"0.2.0","buildNumber":2,"source":"downloaded"})");
}

TEST_F(UpdateRoad, SilentBuildIsSkippedAfterTwoStarts) {
  ASSERT_TRUE(server_.publish(2, "0.2.0"));
  Shell shell(server_, server_.manifest_url());
  shell.start();
  shell.load_page(true);  // installs 2
  relaunch_web(shell.rt);
  shell.wait_for_launch(2);
  shell.load_page(true);  // 2 boots

  ASSERT_TRUE(server_.publish(3, "0.3.0"));
  auto offered = check_web_update_now(shell.rt);
  ASSERT_TRUE(offered.ok()) << offered.error();
  ASSERT_TRUE(*offered);
  EXPECT_EQ((*offered)->buildNumber, 3u);

  relaunch_web(shell.rt);
  shell.wait_for_launch(3);
  ASSERT_TRUE(shell.build());
  EXPECT_EQ(shell.build()->buildNumber, 3u);
  shell.load_page(false);  // build 3 never reports: the watchdog relaunches it twice
  shell.wait_for_launch(5);
  ASSERT_TRUE(shell.build());
  EXPECT_EQ(shell.build()->buildNumber, 2u);
  EXPECT_EQ(shell.state().failedBuilds, std::vector<std::uint64_t>{3});
  shell.load_page(true);  // build 2 boots again
  shell.wait_settled();
  EXPECT_EQ(shell.rt->active->launch(), 5u);
  auto again = check_web_update_now(shell.rt);  // a build that failed to start is not offered
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
}

TEST_F(UpdateRoad, TamperedSignatureWritesNothing) {
  ASSERT_TRUE(server_.publish(2, "0.2.0"));
  auto manifest = server_.site() / "stable/quelt-web-bundle.json";
  std::string text = read_text(manifest);
  text.replace(text.find("0.2.0"), 5, "0.2.1");
  write_text(manifest, text);
  Shell shell(server_, server_.manifest_url());
  auto r = fetch_and_install_web_update(*shell.rt->ota, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "web bundle signature is invalid");
  EXPECT_FALSE(std::filesystem::exists(shell.rt->ota->statePath));
  EXPECT_FALSE(std::filesystem::exists(shell.rt->ota->webDir));
}

TEST_F(UpdateRoad, RedirectLimitAndUntrustedServer) {
  ASSERT_TRUE(server_.publish(2, "0.2.0"));
  {
    Shell shell(server_, server_.manifest_url("/r2"));  // two redirects per request are followed
    auto r = fetch_and_install_web_update(*shell.rt->ota, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->buildNumber, 2u);
  }
  {
    Shell shell(server_, server_.manifest_url("/r3"));
    auto r = fetch_and_install_web_update(*shell.rt->ota, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(server_.manifest_url("/r3") + ": ", 0), 0u) << r.error();
  }
  {
    Shell shell(server_, server_.manifest_url());
    shell.rt->ota->seams.fetcher =
        make_curl_fetcher(CurlFetcherSettings{"/etc/ssl/certs/ca-certificates.crt"});
    auto r = fetch_and_install_web_update(*shell.rt->ota, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(server_.manifest_url() + ": ", 0), 0u) << r.error();
  }
}

TEST_F(UpdateRoad, StalledTransfersEndAtTheirDeadlines) {
  auto started = std::chrono::steady_clock::now();
  auto fetcher = make_curl_fetcher(CurlFetcherSettings{server_.ca_file()});
  Status s = fetcher->get(FetchRequest{server_.base() + "/stall/x", {}, std::chrono::seconds(2)},
                          [](std::span<const std::uint8_t>) -> Status { return {}; });
  ASSERT_FALSE(s.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  CurlFetcherSettings slow{server_.ca_file()};
  slow.read_timeout = std::chrono::seconds(1);
  started = std::chrono::steady_clock::now();
  s = make_curl_fetcher(slow)->get(
      FetchRequest{server_.base() + "/stall/y", {}, std::chrono::seconds(60)},
      [](std::span<const std::uint8_t>) -> Status { return {}; });
  ASSERT_FALSE(s.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(UpdateRoad, OnlyTestBuildsTakeTheSourceFromTheEnvironment) {
  ::setenv("QUELT_WEB_UPDATE_MANIFEST_URL", server_.manifest_url().c_str(), 1);
  ::setenv("QUELT_WEB_UPDATE_KEYS", ("bad," + server_.public_key()).c_str(), 1);
  auto source = default_web_update_config();
#ifdef QUELT_TEST_BUILD
  ASSERT_TRUE(source);
  EXPECT_EQ(source->manifestUrl, server_.manifest_url());
  EXPECT_EQ(source->verifyingKeys.size(), 1u);
  ::setenv("QUELT_WEB_UPDATE_KEYS", "", 1);
  EXPECT_FALSE(default_web_update_config());
#else
  // A release build ignores the environment: it has only its built-in settings.
  if (source) {
    EXPECT_NE(source->manifestUrl, server_.manifest_url());
  }
#endif
}

}  // namespace
}  // namespace quelt::web_bundle
