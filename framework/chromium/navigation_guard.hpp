// The guard that refuses a window's navigations that no request check sees (blob:, about:,
// data: documents) before they happen. A script in an isolated world of the top-level document,
// where the page cannot reach it, cancels every such navigation that the page starts (the
// Navigation API's navigate event) and reports its URL through a binding that only that world
// has; the backend then asks the window's navigation check and performs the navigation itself
// when it is allowed. A refused one never leaves the page, which keeps its state and history.
// Navigations the event cannot cancel (started by another origin, history traversals) are
// still checked once they have happened (event_routing.cpp).
#pragma once

#include <string>

namespace quelt::framework::chromium {

// The isolated world the guard runs in, and the binding it reports through.
inline constexpr const char *kNavigationGuardWorld = "quelt-navigation-guard";
inline constexpr const char *kNavigationGuardBinding = "__queltNavigationRequest";

std::string navigation_guard_script();

}  // namespace quelt::framework::chromium
