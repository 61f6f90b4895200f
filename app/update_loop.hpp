// The background update loop: a plain thread, started by the setup step and never ended, that
// wakes once an hour, runs one gated web-bundle pass while a web build is active (the pass
// itself holds to one real check every six hours) and then the gated shell-update check.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "app/app_slot.hpp"
#include "web_bundle/web_runtime.hpp"

namespace quelt::app {

inline constexpr std::chrono::seconds kUpdateLoopSleep{3600};

// What one loop needs; tests give their own clock through `sleep`.
struct UpdateLoop {
  // Waits the given time; false ends the loop (the real one always waits and gives true).
  std::function<bool(std::chrono::seconds)> sleep;
  // Whether a web build is active now (not the update-required marker).
  std::function<bool()> web_build_active;
  // One gated web-bundle pass with its page notice (notify_web_update_ready).
  std::function<void()> web_pass;
  // The gated shell-update check, run to its end.
  std::function<void()> shell_check;
};

// One pass after the sleep: the web-bundle pass when a build is active, then the shell check.
void run_update_pass(const UpdateLoop &loop);

// Sleeps, passes, sleeps, ... while `sleep` gives true. The first pass comes after the first
// sleep, never at start.
void hourly_update_loop(const UpdateLoop &loop);

// The loop of the program over the web runtime and the application's slot.
UpdateLoop program_update_loop(std::shared_ptr<AppSlot> app,
                               std::shared_ptr<web_bundle::WebRuntime> rt);

// Starts hourly_update_loop on a new detached thread. When no thread can be made the program
// ends ("failed to spawn thread").
void start_update_thread(UpdateLoop loop);

}  // namespace quelt::app
