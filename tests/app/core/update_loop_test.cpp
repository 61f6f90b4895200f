// The background update loop on a clock of the test's own: nothing in the first hour, the
// six-hour gate of the web-bundle pass, passes without an active build, and the boot-complete
// report's one gated pass.
#include "app/update_loop.hpp"

#include <gtest/gtest.h>

#include "tests/app/core/app_fixture.hpp"
#include "tests/web_bundle/build_fixtures.hpp"
#include "tests/web_bundle/fake_fetcher.hpp"
#include "tests/web_bundle/test_signing.hpp"
#include "web_bundle/boot_state.hpp"

namespace quelt::app {
namespace {

using namespace std::chrono_literals;
namespace wb = web_bundle;

const std::string kManifestUrl = "https://updates.test/stable/quelt-web-bundle.json";
constexpr double kStart = 1800000000000.0;  // ms since 1970
constexpr double kHourMs = 3600000.0;

// An update server whose signed manifest offers the build the shell already ships, so every
// real check fetches the manifest, records its time and installs nothing.
struct UpdateWorld {
  wb::testing::Layout layout;
  wb::testing::TestKey key;
  std::shared_ptr<wb::testing::FakeFetcher> fetcher = std::make_shared<wb::testing::FakeFetcher>();
  double now = kStart;
  std::shared_ptr<wb::WebRuntime> rt = std::make_shared<wb::WebRuntime>();
  int shell_checks = 0;

  explicit UpdateWorld(bool shipped = true) {
    std::string manifest = wb::testing::manifest_json(1);
    if (shipped) layout.ship(manifest);
    layout.ota->updateSource = wb::WebUpdateSource{kManifestUrl, {key.pk}};
    layout.ota->seams.fetcher = fetcher;
    layout.ota->seams.clock = [this] { return now; };
    fetcher->serve(kManifestUrl, manifest);
    fetcher->serve("https://updates.test/stable/quelt-web-bundle.json.sig",
                   key.signature_file(manifest));
    rt->ota = layout.ota;
    rt->active =
        std::make_shared<wb::ActiveWeb>(shipped ? wb::WebRoot(*wb::bundled_web_build(*layout.ota))
                                                : wb::WebRoot(wb::UpdateRequired{2, std::nullopt}));
    rt->shell_update_check = [this] { ++shell_checks; };
  }

  int manifest_fetches() const {
    int n = 0;
    for (const auto &url : fetcher->urls()) n += url == kManifestUrl;
    return n;
  }

  // The program's loop over this world, on the test's clock, for `hours` wake-ups. Gives the
  // hours (since start) at which the manifest was fetched.
  std::vector<int> run_hours(int hours) {
    UpdateLoop loop = program_update_loop(std::make_shared<AppSlot>(), rt);
    loop.shell_check = [this] { ++shell_checks; };
    std::vector<int> fetched_at;
    int woken = 0, seen = manifest_fetches();
    loop.sleep = [&](std::chrono::seconds time) {
      EXPECT_EQ(time, 3600s);
      if (manifest_fetches() > seen) fetched_at.push_back(woken);
      seen = manifest_fetches();
      if (woken == hours) return false;
      ++woken;
      now += static_cast<double>(time.count()) * 1000.0;
      return true;
    };
    hourly_update_loop(loop);
    return fetched_at;
  }
};

TEST(UpdateLoop, SleepsAnHourBeforeTheFirstPass) {
  UpdateWorld world;
  EXPECT_TRUE(world.run_hours(0).empty());
  EXPECT_EQ(world.manifest_fetches(), 0);
  EXPECT_EQ(world.shell_checks, 0);
}

TEST(UpdateLoop, WebPassChecksAtMostEverySixHours) {
  UpdateWorld world;
  EXPECT_EQ(world.run_hours(14), (std::vector<int>{1, 7, 13}));
  // The shell check runs at every wake-up; its own gate is its owner's.
  EXPECT_EQ(world.shell_checks, 14);
}

TEST(UpdateLoop, GateCountsFromTheLastCheckOfTheBootState) {
  UpdateWorld world;
  wb::BootState state = wb::read_boot_state(world.layout.ota->statePath).state;
  // Five hours back at the first wake-up: no check then, the next one checks.
  state.lastCheckAt = kStart + kHourMs - 5 * kHourMs;
  ASSERT_TRUE(wb::write_boot_state(world.layout.ota->statePath, state).ok());
  EXPECT_EQ(world.run_hours(3), (std::vector<int>{2}));
}

TEST(UpdateLoop, WithoutAnActiveBuildOnlyTheShellIsChecked) {
  UpdateWorld world(false);
  EXPECT_TRUE(world.run_hours(8).empty());
  EXPECT_EQ(world.shell_checks, 8);
}

TEST(UpdateLoop, BootCompleteReportRunsTheGatedPassOnce) {
  testing::AppFixture f;
  UpdateWorld world;
  // The page of the current launch was served and reports its boot through the command.
  f.web->ota = world.rt->ota;
  f.web->active = world.rt->active;
  f.web->shell_update_check = [&] { ++world.shell_checks; };
  world.rt->active->mark_served(world.rt->active->launch());
  for (int i = 0; i < 2; ++i) {
    auto out = f.call("report_boot_complete");
    ASSERT_TRUE(out.answer && out.answer->ok);
    EXPECT_EQ(out.answer->json, "null");
  }
  EXPECT_EQ(world.manifest_fetches(), 1);
  EXPECT_EQ(world.shell_checks, 1);
  // Later hourly passes keep to the gate that this check started.
  EXPECT_EQ(world.run_hours(7), (std::vector<int>{6}));
}

}  // namespace
}  // namespace quelt::app
