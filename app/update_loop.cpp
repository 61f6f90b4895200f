/*
 * Runs the periodic update checks on a thread of their own. The loop knows only its callbacks;
 * program_update_loop supplies the real ones, and their captured shared pointers keep the slot and
 * the web runtime alive for the detached thread.
 */
#include "app/update_loop.hpp"

#include <thread>
#include <variant>

#include "app/run.hpp"
#include "app/update_host.hpp"
#include "base/detached_thread.hpp"
#include "shell_update/update_check.hpp"

namespace quelt::app {

// Empty check callbacks are skipped, but hourly_update_loop needs `sleep` to be set.
void run_update_pass(const UpdateLoop &loop) {
  if (loop.web_build_active && loop.web_build_active() && loop.web_pass) loop.web_pass();
  if (loop.shell_check) loop.shell_check();
}

void hourly_update_loop(const UpdateLoop &loop) {
  while (loop.sleep(kUpdateLoopSleep)) run_update_pass(loop);
}

UpdateLoop program_update_loop(std::shared_ptr<AppSlot> app,
                               std::shared_ptr<web_bundle::WebRuntime> rt) {
  UpdateLoop loop;
  loop.sleep = [](std::chrono::seconds time) {
    std::this_thread::sleep_for(time);
    return true;
  };
  // `rt` must not be null here, unlike the `web` of make_update_host.
  loop.web_build_active = [rt] {
    return std::holds_alternative<web_bundle::WebBuild>(web_bundle::current_web_root(*rt->active));
  };
  loop.web_pass = [rt] { web_bundle::notify_web_update_ready(rt); };
  loop.shell_check = [app] {
    // With an empty slot this hour's check is skipped; otherwise update_host may build the host on
    // this thread.
    if (auto handle = app->get()) shell_update::shell_update_check(*update_host(*handle));
  };
  return loop;
}

void start_update_thread(UpdateLoop loop) {
  start_detached(
      "update loop", [loop = std::move(loop)] { hourly_update_loop(loop); }, end_without_thread);
}

}  // namespace quelt::app
