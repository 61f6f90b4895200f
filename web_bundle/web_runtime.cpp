/*
 * Chooses the web build to serve, relaunches it when it does not report a finished boot, and looks
 * for updates once it has. A launch starts with resolve_web_build; for a downloaded build a
 * watchdog then waits for the boot report and asks for a relaunch if none comes. Slow relaunch
 * work and the waiting run on detached threads that share the WebRuntime. The launch number ties
 * each watchdog to the launch it was started for, so a late one does not disturb its successor.
 */
#include "web_bundle/web_runtime.hpp"

#include <cstdlib>
#include <set>
#include <thread>

#include "base/detached_thread.hpp"
#include "base/log.hpp"
#include "base/test_setting.hpp"
#include "web_bundle/boot_choice.hpp"
#include "web_bundle/state_keeper.hpp"

namespace quelt::web_bundle {

namespace {

constexpr const char *kRootTarget = "quelt_desktop_lib::web_root";
constexpr const char *kAppTarget = "quelt_desktop_lib";

// Runs `body` on a detached thread; counts it in `busy_threads` while it runs. Without a
// thread the body is dropped and the failure logged.
template <class F>
void spawn_detached(const std::shared_ptr<WebRuntime> &rt, const char *what, F body) {
  // Counted before the thread starts, so the work is never pending while uncounted; the failure
  // path takes the count back.
  rt->busy_threads.fetch_add(1);
  start_detached(
      what,
      [rt, body = std::move(body)]() mutable {
        body();
        rt->busy_threads.fetch_sub(1);
      },
      [&rt, what](std::string_view why) {
        rt->busy_threads.fetch_sub(1);
        QLOG_ERROR(kRootTarget, "failed to spawn thread for {}: {}", what, why);
      });
}

}  // namespace

std::chrono::milliseconds default_watchdog_delay() {
  return test_build_milliseconds("QUELT_WEB_WATCHDOG_MS", std::chrono::milliseconds(60000));
}

// Chooses, downloads if no build meets the data's minimum, then chooses again. The second choice
// decides: a failed download matters only if an update is still needed, and its error then goes
// into the UpdateRequired result.
WebRoot resolve_web_build(Ota &ota) {
  auto first = choose_boot_build(ota);
  if (!first.ok()) {
    QLOG_ERROR(kRootTarget, "web build choice failed: {}", first.error());
    return UpdateRequired{0, first.error()};
  }
  if (!first->needsUpdate) return *first->build;
  QLOG_WARN(kRootTarget, "no web build is at least {} (the data's minimum), downloading one",
            first->minWebBuild);
  std::optional<std::string> pass_error;
  // No interval is passed, so a recent check cannot hold back a download without which nothing can
  // start.
  if (auto pass = fetch_and_install_web_update(ota, std::nullopt); !pass.ok())
    pass_error = pass.error();
  auto second = choose_boot_build(ota);
  if (!second.ok()) return UpdateRequired{first->minWebBuild, second.error()};
  if (second->needsUpdate) return UpdateRequired{second->minWebBuild, pass_error};
  return *second->build;
}

std::shared_ptr<ActiveWeb> choose_initial_web_build(Ota &ota) {
  WebRoot root = resolve_web_build(ota);
  QLOG_INFO(kRootTarget, "serving Quelt: {}", choice_text(root));
  return std::make_shared<ActiveWeb>(std::move(root));
}

void relaunch_web(const std::shared_ptr<WebRuntime> &rt,
                  std::optional<std::uint64_t> only_if_launch) {
  // A cheap early exit. The test is repeated on the thread, because another relaunch may have
  // begun a new launch while this one waited for the mutex.
  if (only_if_launch && rt->active->launch() != *only_if_launch) return;
  // Tickets merge bursts of requests. If 1 is running when 2 and 3 arrive, 2 finds the counter at
  // 3 and returns, and 3 does the work for both.
  const std::uint64_t ticket = rt->relaunch_requests.fetch_add(1) + 1;
  spawn_detached(rt, "relaunch", [rt, ticket, only_if_launch] {
    std::lock_guard serial(rt->relaunch_mutex);
    if (rt->relaunch_requests.load() != ticket) return;  // a newer relaunch does the work
    if (only_if_launch && rt->active->launch() != *only_if_launch) return;
    WebRoot root = resolve_web_build(*rt->ota);
    QLOG_INFO(kRootTarget, "relaunching Quelt: {}", choice_text(root));
    // The new root is set before the window navigates, so that the reloaded page comes from the
    // new build and not the old one.
    rt->active->begin_launch(std::move(root));
    if (rt->window.exists && rt->window.exists() && rt->window.navigate) {
      if (auto s = rt->window.navigate(kMainStartUrl); !s.ok())
        QLOG_ERROR(kRootTarget, "reloading Quelt failed: {}", s.error());
    }
    // The launch just begun needs its own watchdog, since the earlier one is bound to the old
    // launch number.
    start_boot_watchdog(rt);
  });
}

// Root and launch number come from one snapshot, so they belong together. Only downloaded builds
// are watched; a bundled build or an UpdateRequired root gets no timer.
void start_boot_watchdog(const std::shared_ptr<WebRuntime> &rt) {
  RootSnapshot snap = rt->active->snapshot();
  const auto *build = std::get_if<WebBuild>(&snap.root);
  if (!build || !build->downloaded) return;
  const std::uint64_t launch = snap.launch;
  const std::uint64_t number = build->buildNumber;
  spawn_detached(rt, "boot watchdog", [rt, launch, number] {
    std::this_thread::sleep_for(rt->watchdog_delay);
    if (rt->active->launch() != launch || rt->active->boot_reported()) return;
    QLOG_WARN(kRootTarget, "web build {} did not report boot-complete, restarting", number);
    // Passing the launch number drops this request if another launch begins before it is carried
    // out.
    relaunch_web(rt, launch);
  });
}

// Goes on only when claim_boot_report yields a root, and does nothing for an UpdateRequired root,
// which has no build to record.
void report_boot_complete(const std::shared_ptr<WebRuntime> &rt) {
  auto root = rt->active->claim_boot_report();
  if (!root) return;
  const auto *build = std::get_if<WebBuild>(&*root);
  if (!build) return;
  QLOG_INFO(kAppTarget, "Quelt booted web build {} ({})", build->buildNumber,
            build->downloaded ? "Downloaded" : "Bundled");
  boot_complete_task(rt, *build);
}

// The boot is recorded before the update pass, which may take long. A failure to record is only
// logged and stops neither check. All of this runs on the caller's thread and blocks it for any
// download.
void boot_complete_task(const std::shared_ptr<WebRuntime> &rt, const WebBuild &build) {
  if (auto s = record_boot_complete(*rt->ota, build); !s.ok())
    QLOG_ERROR(kAppTarget, "recording boot-complete failed: {}", s.error());
  notify_web_update_ready(rt);
  if (rt->shell_update_check) rt->shell_update_check();
}

void notify_web_update_ready(const std::shared_ptr<WebRuntime> &rt) {
  auto pass = fetch_and_install_web_update(*rt->ota, kBackgroundInterval);
  if (!pass.ok()) {
    QLOG_WARN(kAppTarget, "web update check failed: {}", pass.error());
    return;
  }
  // An empty result means gated, switched off or nothing wanted, so the page is told only about a
  // build installed by this pass.
  if (!*pass) return;
  QLOG_INFO(kAppTarget, "web update installed: build {} ({})", (*pass)->buildNumber,
            (*pass)->version);
  push_update_ready_to_page(rt, (*pass)->version);
}

void push_update_ready_to_page(const std::shared_ptr<WebRuntime> &rt, const std::string &version) {
  if (!rt->window.exists || !rt->window.exists() || !rt->window.eval) return;
  // Dumping as JSON quotes and escapes the version for use as a script argument: 1"b becomes
  // "1\"b". The replace handler substitutes invalid UTF-8, where the default one would throw.
  std::string arg =
      nlohmann::json(version).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)rt->window.eval("window.__queltDesktopUpdateReady && window.__queltDesktopUpdateReady(" +
                        arg + ");");
}

// Offers the newest usable build on disk, not just the one this pass installed, so a build
// downloaded earlier and not yet running is found too. An error in the pass ends the check.
Result<std::optional<WebBuild>> check_web_update_now(const std::shared_ptr<WebRuntime> &rt) {
  QUELT_CHECK(fetch_and_install_web_update(*rt->ota, std::nullopt));
  WebRoot root = rt->active->current_root();
  std::set<std::uint64_t> failed;
  {
    // Taken only after the pass has returned, because the pass holds this same lock for its whole
    // run.
    auto guard = rt->ota->lock.lock();
    if (!guard.ok()) return std::move(guard).take_error();
    auto state = load_kept_state(*rt->ota);
    failed.insert(state.failedBuilds.begin(), state.failedBuilds.end());
  }
  std::optional<WebBuild> newest;
  for (auto &b : installed_web_builds(*rt->ota)) {
    if (b.minShellVersion > SHELL_LEVEL || failed.count(b.buildNumber)) continue;
    // On equal numbers the later folder wins, which can happen with names such as "7" and "+7".
    if (!newest || b.buildNumber >= newest->buildNumber) newest = std::move(b);
  }
  if (!newest) return std::optional<WebBuild>();
  // With build 12 running, 12 on disk gives nothing and 13 is offered. If the root is
  // UpdateRequired there is no running build to compare, so any usable one is offered.
  if (const auto *r = std::get_if<WebBuild>(&root); r && newest->buildNumber <= r->buildNumber)
    return std::optional<WebBuild>();
  return newest;
}

nlohmann::ordered_json web_updates_info_web(const ActiveWeb &active) {
  auto build = web_build_info(active);
  if (!build) return nullptr;
  nlohmann::ordered_json web;
  web["version"] = build->version;
  web["buildNumber"] = build->buildNumber;
  web["source"] = build->downloaded ? "downloaded" : "bundled";
  return web;
}

}  // namespace quelt::web_bundle
