// The shared state of one window or tile view of the Chromium backend. What is fixed once the
// page is claimed is plain; what changes while the page lives is reachable only through its lock.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/guarded.hpp"
#include "framework/tile_view.hpp"
#include "framework/window.hpp"

namespace quelt::framework::chromium {

// What the backend knows of a page while it lives.
struct PageState {
  // The title the framework keeps for the window; the browser shows the page's own title.
  std::string title;
  std::string current_url;
  std::string last_allowed_url;  // the last top-level document that passed the check
  // A navigation that the navigation guard reported and the check allowed, which the backend
  // is making itself: it is not asked about again when it reports or happens.
  std::string passing_url;
  // Documents that a frame of another origin (a cross-site frame's session) asked the top-level
  // frame to load, without fragment, and when: the request that follows is refused.
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> foreign_requests;
  bool closed = false;
};

// A window's target (whose id is also its top-level frame's id), its session and what the backend
// has seen of its top-level document.
struct WindowState {
  // Set before the window is claimed (the ids while its session is recorded) and fixed after.
  std::string label;
  std::string target_id;
  std::string session_id;
  WindowOptions options;
  // A tile view (tile_view.hpp): no start scripts, no invoke channel, no *.localhost request
  // served, refused documents answered 204; its end is not a window's end for the host.
  bool tile = false;
  PageLoadHandler on_page_load;
  // Under a display: the browser's X11 window of the page (0 when not found).
  unsigned long x11_window = 0;

  Guarded<PageState> page{LockRank::kChromiumPage};

  bool is_closed() { return page.lock()->closed; }
  void mark_closed() { page.lock()->closed = true; }
};

}  // namespace quelt::framework::chromium
