// ShellUpdates: the one shared state of the shell's own updates for the whole run. Nothing of it
// is stored on disk. Each member sits behind a lock of its own, held only while that member is
// read or replaced (never across a wait, never two at a time: they share one rank); the busy flag
// is changed only by atomic exchange.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/bytes.hpp"
#include "base/guarded.hpp"
#include "shell_update/release.hpp"

namespace quelt::shell_update {

inline constexpr const char *kLogTarget = "quelt_desktop_lib::shell_update";

// The tray item of the update check, as the tray supplies it. Its calls may come from any thread.
class UpdateMenuItem {
 public:
  virtual ~UpdateMenuItem() = default;
  virtual bool enabled() const = 0;
  virtual void set_label(std::string label) = 0;
  virtual void set_enabled(bool enabled) = 0;
};

// A downloaded release whose signature was verified, waiting for installation.
struct ReadyUpdate {
  Release release;
  Bytes artifact;
};

using MonoClock = std::chrono::steady_clock;

struct ShellUpdates {
  Guarded<std::optional<ReadyUpdate>> ready{LockRank::kShellUpdateField};
  Guarded<std::optional<std::string>> available{LockRank::kShellUpdateField};
  Guarded<std::shared_ptr<UpdateMenuItem>> menu_item{LockRank::kShellUpdateField};
  Guarded<std::optional<MonoClock::time_point>> last_check{LockRank::kShellUpdateField};

  std::atomic<bool> busy{false};

  // The monotonic clock of the gate; tests give their own.
  std::function<MonoClock::time_point()> now = [] { return MonoClock::now(); };
};

// Outcomes of one check that did not fail.
struct UpToDate {};
struct Available {
  std::string version;
};
struct Ready {
  std::string version;
};
struct Busy {};
using ShellCheckOutcome = std::variant<UpToDate, Available, Ready, Busy>;

// The update already known: Ready (a download waits) before Available; nothing otherwise.
using KnownUpdate = std::variant<Ready, Available>;
std::optional<KnownUpdate> shell_update_state(ShellUpdates &state);

}  // namespace quelt::shell_update
