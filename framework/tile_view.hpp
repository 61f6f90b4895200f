// Tile views: top-level web views of their own that a window shows over a rectangle of its page
// (sites that refuse to be framed). A tile view never gets the window's start scripts or the
// invoke channel; its page is the framed site's own, first-party. Under a display it is an
// undecorated window kept above its parent window and moved with it; headless it has no window
// and every other operation works the same. A TileView is a handle: copies name the same view,
// and a handle of a closed view answers every operation with an error.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "framework/window.hpp"

namespace quelt::framework {

class TileViewBackend;

// A rectangle in logical pixels relative to the parent window's page viewport.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect &) const = default;
};

enum class PageLoad { Started, Finished };
// Called on the event-loop thread when a top-level document of the view starts loading and when
// its load has finished.
using PageLoadHandler = std::function<void(PageLoad kind)>;

struct TileViewOptions {
  std::string label;
  std::string url;  // the first page, an absolute URL
  Rect bounds;
  // Asked on the event-loop thread before each top-level navigation (links, scripts, redirects
  // and the view's own navigate()); a refused one leaves the current page where it is.
  NavigationHandler on_navigation;
  // The page asks for a new window; the framework never opens one for a tile view.
  NewWindowHandler on_new_window;
  PageLoadHandler on_page_load;
};

struct HistoryState {
  bool can_go_back = false;
  bool can_go_forward = false;
};

class TileView : public WebView {
 public:
  explicit TileView(std::shared_ptr<TileViewBackend> impl);

  // Whether the view's history has entries before and after the current one; waits at most
  // `limit` for the engine's answer.
  Result<HistoryState> history(std::chrono::milliseconds limit) const;
  Status set_bounds(Rect bounds) const;
  Status hide() const;
};

// What a backend implements for one tile view (see WebViewBackend).
class TileViewBackend : public WebViewBackend {
 public:
  virtual Result<HistoryState> history(std::chrono::milliseconds limit) = 0;
  virtual Status set_bounds(Rect bounds) = 0;
  virtual Status hide() = 0;
};

}  // namespace quelt::framework
