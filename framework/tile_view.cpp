/*
 * Passes tile operations to the backend. The constructor accepts just a TileViewBackend, which is
 * what makes the unchecked downcast in backend() valid.
 */
#include "framework/tile_view.hpp"

namespace quelt::framework {

TileView::TileView(std::shared_ptr<TileViewBackend> impl) : WebView(std::move(impl)) {}

Result<HistoryState> TileView::history(std::chrono::milliseconds limit) const {
  return backend<TileViewBackend>().history(limit);
}
Status TileView::set_bounds(Rect bounds) const {
  return backend<TileViewBackend>().set_bounds(bounds);
}
Status TileView::hide() const {
  return backend<TileViewBackend>().hide();
}

}  // namespace quelt::framework
