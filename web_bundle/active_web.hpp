// The active web build: what window `main` is served from, with the launch counter and the
// boot-reported flag of the current start of the page.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>

#include "base/guarded.hpp"
#include "web_bundle/web_build.hpp"

namespace quelt::web_bundle {

// No usable build reaches the data's minimum (0 when the boot choice itself failed).
struct UpdateRequired {
  std::uint64_t minBuild = 0;
  std::optional<std::string> error;
  bool operator==(const UpdateRequired &) const = default;
};

using WebRoot = std::variant<WebBuild, UpdateRequired>;

// The text by which log lines show a root, e.g.
// "Downloaded build 12 (1.2.0) from /x/builds/12" or
// "update required (data needs build 7): Some(\"offline\")".
std::string choice_text(const WebRoot &root);

// A copy of the root together with the launch it belongs to.
struct RootSnapshot {
  WebRoot root;
  std::uint64_t launch = 0;
};

class ActiveWeb {
 public:
  explicit ActiveWeb(WebRoot root) : root_(LockRank::kActiveWeb, std::move(root)) {}

  WebRoot current_root() const;
  RootSnapshot snapshot() const;
  std::uint64_t launch() const { return launch_.load(); }
  bool boot_reported() const { return boot_reported_.load(); }

  // A relaunch: clears the reported flag, stores the new root and starts the next launch in one
  // step under the write lock, so a reader never sees a new root with an old launch.
  std::uint64_t begin_launch(WebRoot root);

  // The page of `launch` was served its document (the scheme calls this for the current root).
  void mark_served(std::uint64_t launch);
  // The launch whose document was served last (0 before any).
  std::uint64_t served_launch() const { return served_launch_.load(); }

  // Claims the boot-complete report of the current launch: the root of that launch for the first
  // report, and only when the last page served (see mark_served) belongs to the current launch,
  // so a report of the previous page that arrives after a relaunch does not count; else nothing.
  std::optional<WebRoot> claim_boot_report();

 private:
  Guarded<WebRoot, std::shared_mutex> root_;
  std::atomic<std::uint64_t> launch_{1};
  std::atomic<bool> boot_reported_{false};
  std::atomic<std::uint64_t> served_launch_{0};
};

WebRoot current_web_root(const ActiveWeb &active);
std::optional<WebBuild> web_build_info(const ActiveWeb &active);

}  // namespace quelt::web_bundle
