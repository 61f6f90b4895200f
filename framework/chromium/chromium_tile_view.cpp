#include "framework/chromium/chromium_tile_view.hpp"

#include <algorithm>

#include "platform/x11_window.hpp"

namespace quelt::framework::chromium {
using nlohmann::json;

ChromiumTileView::ChromiumTileView(std::weak_ptr<ChromiumEngine> engine,
                                   std::shared_ptr<WindowState> state,
                                   std::shared_ptr<WindowState> parent, Rect bounds)
    : ChromiumWebView(std::move(engine), std::move(state), "tile view"),
      parent_(std::move(parent)),
      placement_(LockRank::kChromiumTilePlacement, Placement{bounds}) {
  auto live_engine = engine_.lock();
  if (!live_engine || state_->x11_window == 0 || parent_->x11_window == 0) return;
  parent_frame_ = live_engine->frame_size(parent_->session_id);
  own_frame_ = live_engine->frame_size(state_->session_id);
  place();
  // The view follows its parent window when the user moves it.
  follower_ = std::jthread([this](std::stop_token stop) {
    std::optional<platform::X11Point> last;
    while (!stop.stop_requested() && !is_closed()) {
      auto at = platform::x11_position(parent_->x11_window);
      if (at.ok() && (!last || last->x != at->x || last->y != at->y)) {
        if (last) place();
        last = *at;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
}

ChromiumTileView::~ChromiumTileView() {
  follower_.request_stop();
  if (follower_.joinable()) follower_.join();
}

Result<HistoryState> ChromiumTileView::history(std::chrono::milliseconds limit) {
  auto engine = live();
  if (!engine) return closed_error();
  QUELT_TRY(reply,
            engine->call("Page.getNavigationHistory", json::object(), state_->session_id, limit));
  const json entries = reply.value("entries", json::array());
  const int current = reply.value("currentIndex", -1);
  if (!entries.is_array() || current < 0 || current >= static_cast<int>(entries.size()))
    return make_error("the tile view's history is unreadable");
  return HistoryState{current > 0, current + 1 < static_cast<int>(entries.size())};
}

Status ChromiumTileView::set_bounds(Rect bounds) {
  if (!live()) return closed_error();
  placement_.lock()->bounds = bounds;
  place();
  return {};
}

Status ChromiumTileView::show() {
  if (!live()) return closed_error();
  placement_.lock()->shown = true;
  place();
  return {};
}

Status ChromiumTileView::hide() {
  if (!live()) return closed_error();
  placement_.lock()->shown = false;
  place();
  return {};
}

Status ChromiumTileView::close() {
  auto engine = live();
  if (!engine) return closed_error();
  state_->mark_closed();
  engine->forget_window(state_);
  engine->send("Target.closeTarget", {{"targetId", state_->target_id}}, {});
  return {};
}

std::pair<Rect, bool> ChromiumTileView::placement() const {
  auto placement = placement_.lock();
  return {placement->bounds, placement->shown};
}

void ChromiumTileView::place() {
  // Headless there is no window to place.
  if (state_->x11_window == 0 || parent_->x11_window == 0 || is_closed()) return;
  const auto [bounds, shown] = placement();
  auto origin = platform::x11_position(parent_->x11_window);
  if (!origin.ok()) return;
  // The browser draws its own frame: the side borders are split evenly and the rest is on
  // top. The view's page goes exactly over the rectangle of the parent's page.
  auto page_offset = [](std::pair<int, int> frame) {
    const int side = frame.first / 2;
    return std::pair<int, int>{side, frame.second - side};
  };
  const auto [parent_left, parent_top] = page_offset(parent_frame_);
  const auto [own_left, own_top] = page_offset(own_frame_);
  // Hidden: withdrawn, so that nothing of it stays on the screen (a window manager keeps part
  // of every managed window in view, wherever it is moved).
  if (!shown) {
    (void)platform::x11_withdraw(state_->x11_window);
    return;
  }
  const int width = std::max(1, bounds.width) + own_frame_.first;
  const int height = std::max(1, bounds.height) + own_frame_.second;
  (void)platform::x11_show_at(state_->x11_window, origin->x + parent_left + bounds.x - own_left,
                              origin->y + parent_top + bounds.y - own_top, width, height);
}

}  // namespace quelt::framework::chromium
