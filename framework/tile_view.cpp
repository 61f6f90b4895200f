#include "framework/tile_view.hpp"

namespace quelt::framework {

TileView::TileView(std::shared_ptr<TileViewBackend> impl) : impl_(std::move(impl)) {}

const std::string &TileView::label() const {
  return impl_->label();
}
Status TileView::eval(const std::string &script) const {
  return impl_->eval(script);
}
Status TileView::navigate(const std::string &url) const {
  return impl_->navigate(url);
}
Status TileView::reload() const {
  return impl_->reload();
}
Result<std::string> TileView::url() const {
  return impl_->url();
}
Result<HistoryState> TileView::history(std::chrono::milliseconds limit) const {
  return impl_->history(limit);
}
Status TileView::set_bounds(Rect bounds) const {
  return impl_->set_bounds(bounds);
}
Status TileView::show() const {
  return impl_->show();
}
Status TileView::hide() const {
  return impl_->hide();
}
Status TileView::close() const {
  return impl_->close();
}
bool TileView::is_closed() const {
  return impl_->is_closed();
}

}  // namespace quelt::framework
