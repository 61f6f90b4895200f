// The running web build of window `main`: the choice at start-up (with a download when no kept
// build is new enough), relaunches, the boot watchdog, the page's boot-complete report, and the
// update checks that the application core and the shell-updates subsystem call.
//
// The application core creates one WebRuntime in the setup step (after `Ota` and
// `choose_initial_web_build`), fills `window` once window `main` exists and
// `shell_update_check` from the shell-updates subsystem, calls start_boot_watchdog(rt) once the
// main window and the hosted-app filter are set up, and passes it to the command bodies:
//   report_boot_complete  -> report_boot_complete(rt)           (on the blocking pool; answer null)
//   relaunch_web          -> relaunch_web(rt)                   (returns at once; answer null)
//   web_updates_info      -> web_updates_info_web(*rt->active)  (the "web" member)
//   web_updates_check     -> check_web_update_now(rt) + push_update_ready_to_page(rt, version)
// The hourly update thread calls notify_web_update_ready(rt) while a build is active.
// The `quelt` scheme handler calls serve_main_request(*rt->active, request, ui_language) on the
// blocking pool (not serve_app_request with its own copy: serve_main_request records which launch
// served the page, so that a report of a page from before a relaunch does not count); requests
// for the relay host go to serve_relay_file(current_web_root(*rt->active), request).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/app_identity.hpp"
#include "web_bundle/active_web.hpp"
#include "web_bundle/update_pass.hpp"

namespace quelt::web_bundle {

using quelt::kMainStartUrl;

// 60 s; a build configured for tests (QUELT_TEST_BUILD) takes QUELT_WEB_WATCHDOG_MS from the
// environment when it is set to a positive number of milliseconds.
std::chrono::milliseconds default_watchdog_delay();

// What this subsystem does with window `main`; every member may be empty (no window).
struct MainWindowPort {
  std::function<bool()> exists;                            // window `main` is open
  std::function<Status(const std::string &url)> navigate;  // load a URL (also the same one)
  std::function<Status(const std::string &script)> eval;   // run a script, not waiting
};

struct WebRuntime {
  std::shared_ptr<Ota> ota;
  std::shared_ptr<ActiveWeb> active;
  MainWindowPort window;
  // The gated shell-update check (not forced), run to its end on the calling thread.
  std::function<void()> shell_update_check;
  // How long a start of a downloaded build may stay silent before it is relaunched.
  std::chrono::milliseconds watchdog_delay = default_watchdog_delay();

  // Guards no data: it orders the relaunches, one at a time; one that is no longer the newest
  // request does nothing.
  std::mutex relaunch_mutex;
  std::atomic<std::uint64_t> relaunch_requests{0};
  // Threads of relaunches and watchdogs still running (tests wait for them).
  std::atomic<int> busy_threads{0};
};

// The boot choice, with one update pass (no interval) and a second choice when no build reaches
// the data's minimum. Never fails: failures end in UpdateRequired.
WebRoot resolve_web_build(Ota &ota);

// Runs resolve_web_build, logs "serving Quelt: <choice text>" and returns the new state.
std::shared_ptr<ActiveWeb> choose_initial_web_build(Ota &ota);

// Starts a relaunch on a thread of its own and returns at once. The thread chooses again,
// stores the new root and launch, reloads window `main` and arms the watchdog. With
// `only_if_launch`, nothing happens unless that launch is still the current one; a relaunch
// that a newer request has overtaken does nothing, so one slow start never counts twice.
void relaunch_web(const std::shared_ptr<WebRuntime> &rt,
                  std::optional<std::uint64_t> only_if_launch = std::nullopt);

// Arms the watchdog of the current launch when it serves a downloaded build: after
// `watchdog_delay`, a launch that is still current and has not reported is relaunched.
void start_boot_watchdog(const std::shared_ptr<WebRuntime> &rt);

// The page's boot-complete report (blocking). Only the first report of a launch, from the page
// that the launch served, counts: it logs "Quelt booted web build <n> (<source>)" and runs
// boot_complete_task. Returns when that task has finished.
void report_boot_complete(const std::shared_ptr<WebRuntime> &rt);

// Records the boot (logging a failure), then the gated web-bundle pass with the page hook, then
// the shell-update check.
void boot_complete_task(const std::shared_ptr<WebRuntime> &rt, const WebBuild &build);

// One gated pass (21,600 s); logs "web update installed: build <n> (<version>)" and tells the
// page, or logs "web update check failed: <error>". Never fails.
void notify_web_update_ready(const std::shared_ptr<WebRuntime> &rt);

// Evaluates __queltDesktopUpdateReady(<version as JSON>) in window `main` when it exists.
void push_update_ready_to_page(const std::shared_ptr<WebRuntime> &rt, const std::string &version);

// One pass without interval, then the newest installed build this shell can run that did not
// fail to start and is newer than the active one (any, while an update is required).
Result<std::optional<WebBuild>> check_web_update_now(const std::shared_ptr<WebRuntime> &rt);

// The "web" member of web_updates_info: null while an update is required, else
// {"version", "buildNumber", "source": "bundled"|"downloaded"}.
nlohmann::ordered_json web_updates_info_web(const ActiveWeb &active);

}  // namespace quelt::web_bundle
