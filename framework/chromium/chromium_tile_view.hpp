// A tile view of the Chromium backend: a page target of its own, set up without the window's
// start scripts or invoke channel, whose operations go to its DevTools session. Headless it has
// no window and placement only records the rectangle; under a display its browser window is
// placed over the parent window by the X11 helper.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "base/guarded.hpp"
#include "framework/chromium/chromium_web_view.hpp"
#include "framework/chromium/engine.hpp"
#include "framework/tile_view.hpp"

namespace quelt::framework::chromium {

class ChromiumTileView final : public ChromiumWebView<TileViewBackend> {
 public:
  ChromiumTileView(std::weak_ptr<ChromiumEngine> engine, std::shared_ptr<WindowState> state,
                   std::shared_ptr<WindowState> parent, Rect bounds);
  ~ChromiumTileView() override;

  Result<HistoryState> history(std::chrono::milliseconds limit) override;
  Status set_bounds(Rect bounds) override;
  Status show() override;
  Status hide() override;
  Status close() override;

  // Where the view is (test hook): its rectangle and whether it is shown.
  std::pair<Rect, bool> placement() const;

 private:
  // Under a display: moves the view's window over the parent's page, or away when hidden.
  void place();

  std::shared_ptr<WindowState> parent_;
  // Where the view goes; released before its window is moved (X11 calls).
  struct Placement {
    Rect bounds;
    bool shown = true;
  };
  Guarded<Placement> placement_;
  // Under a display: the browser frames around the parent's and the view's pages, and the
  // thread that moves the view with its parent window.
  std::pair<int, int> parent_frame_{0, 0};
  std::pair<int, int> own_frame_{0, 0};
  std::jthread follower_;
};

}  // namespace quelt::framework::chromium
