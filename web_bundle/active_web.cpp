/*
 * Holds the current root behind a reader-writer lock and ties it to a launch number, so that a
 * boot report counts once and for the right launch. Root, counter and reported flag change
 * together under the write lock, and readers that need them in step hold the shared lock. The
 * served launch moves outside the lock, and only upward.
 */
#include "web_bundle/active_web.hpp"

#include <fmt/format.h>

#include "base/quoted_text.hpp"

namespace quelt::web_bundle {

std::string choice_text(const WebRoot &root) {
  if (const auto *b = std::get_if<WebBuild>(&root)) {
    return fmt::format("{} build {} ({}) from {}", b->downloaded ? "Downloaded" : "Bundled",
                       b->buildNumber, b->version, b->dir.string());
  }
  const auto &u = std::get<UpdateRequired>(root);
  return fmt::format("update required (data needs build {}): {}", u.minBuild,
                     u.error ? "Some(" + quoted_text(*u.error) + ")" : std::string("None"));
}

WebRoot ActiveWeb::current_root() const {
  return *root_.lock_shared();
}

RootSnapshot ActiveWeb::snapshot() const {
  auto root = root_.lock_shared();
  return RootSnapshot{*root, launch_.load()};
}

std::uint64_t ActiveWeb::begin_launch(WebRoot root) {
  auto current = root_.lock();
  *current = std::move(root);
  boot_reported_.store(false);
  // fetch_add gives the old value, so the first relaunch returns 2.
  return launch_.fetch_add(1) + 1;
}

void ActiveWeb::mark_served(std::uint64_t launch) {
  std::uint64_t seen = served_launch_.load();
  // Keeps the maximum: a failed exchange reloads `seen`, and a late mark for launch 1 leaves a
  // stored 2 alone.
  while (seen < launch && !served_launch_.compare_exchange_weak(seen, launch)) {
  }
}

std::optional<WebRoot> ActiveWeb::claim_boot_report() {
  auto root = root_.lock_shared();
  // Before any page was served through serve_main_request (a caller that serves otherwise) the
  // report is taken for the current launch.
  const std::uint64_t served = served_launch_.load();
  if (served != 0 && served != launch_.load()) return std::nullopt;
  // Several claimers can hold the shared lock at once; the exchange lets one win. It follows the
  // launch check so that a refused report does not use up the flag.
  if (boot_reported_.exchange(true)) return std::nullopt;
  return *root;
}

WebRoot current_web_root(const ActiveWeb &active) {
  return active.current_root();
}

std::optional<WebBuild> web_build_info(const ActiveWeb &active) {
  auto root = active.current_root();
  if (auto *b = std::get_if<WebBuild>(&root)) return *b;
  return std::nullopt;
}

}  // namespace quelt::web_bundle
