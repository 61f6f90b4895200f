#include "framework/chromium/chromium_tile_view.hpp"

namespace quelt::framework::chromium {
namespace {

using nlohmann::json;

Error closed_error() {
  return make_error("the tile view is closed");
}

}  // namespace

ChromiumTileView::ChromiumTileView(std::weak_ptr<ChromiumEngine> engine,
                                   std::shared_ptr<WindowState> state,
                                   std::shared_ptr<WindowState> parent, Rect bounds)
    : engine_(std::move(engine)),
      state_(std::move(state)),
      parent_(std::move(parent)),
      bounds_(bounds) {
  place();
}

Status ChromiumTileView::eval(const std::string &script) {
  return command("Runtime.evaluate",
                 {{"expression", script}, {"awaitPromise", false}, {"returnByValue", false}});
}

Status ChromiumTileView::navigate(const std::string &url) {
  return command("Page.navigate", {{"url", url}});
}

Status ChromiumTileView::reload() {
  return command("Page.reload", json::object());
}

Result<std::string> ChromiumTileView::url() {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return closed_error();
  if (state_->current_url.empty()) return make_error("the tile view has no URL yet");
  return state_->current_url;
}

Result<HistoryState> ChromiumTileView::history(std::chrono::milliseconds limit) {
  auto engine = live();
  if (!engine) return closed_error();
  auto reply = engine->call("Page.getNavigationHistory", json::object(), state_->session_id, limit);
  if (!reply) return std::move(reply).take_error();
  const json entries = reply->value("entries", json::array());
  const int current = reply->value("currentIndex", -1);
  if (!entries.is_array() || current < 0 || current >= static_cast<int>(entries.size()))
    return make_error("the tile view's history is unreadable");
  return HistoryState{current > 0, current + 1 < static_cast<int>(entries.size())};
}

Status ChromiumTileView::set_bounds(Rect bounds) {
  if (!live()) return closed_error();
  {
    std::lock_guard lock(mutex_);
    bounds_ = bounds;
  }
  place();
  return {};
}

Status ChromiumTileView::show() {
  if (!live()) return closed_error();
  {
    std::lock_guard lock(mutex_);
    shown_ = true;
  }
  place();
  return {};
}

Status ChromiumTileView::hide() {
  if (!live()) return closed_error();
  {
    std::lock_guard lock(mutex_);
    shown_ = false;
  }
  place();
  return {};
}

Status ChromiumTileView::close() {
  auto engine = live();
  if (!engine) return closed_error();
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  {
    std::lock_guard lock(engine->mutex);
    auto it = engine->windows.find(state_->label);
    if (it != engine->windows.end() && it->second == state_) engine->windows.erase(it);
  }
  engine->send("Target.closeTarget", {{"targetId", state_->target_id}}, {});
  return {};
}

bool ChromiumTileView::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed || engine_.expired();
}

std::pair<Rect, bool> ChromiumTileView::placement() const {
  std::lock_guard lock(mutex_);
  return {bounds_, shown_};
}

std::shared_ptr<ChromiumEngine> ChromiumTileView::live() const {
  auto engine = engine_.lock();
  if (!engine || is_closed()) return nullptr;
  return engine;
}

Status ChromiumTileView::command(std::string_view method, json params) {
  auto engine = live();
  if (!engine) return closed_error();
  engine->send(method, std::move(params), state_->session_id,
               engine->log_failure(std::string(method) + " in tile view " + state_->label));
  return {};
}

void ChromiumTileView::place() {
  // Headless there is no window to place.
}

}  // namespace quelt::framework::chromium
