/*
 * Forwards each handle operation to the shared backend and returns its result unchanged. The
 * methods are const because they leave the handle's pointer alone, though the view itself may
 * change. A handle needs a non-null backend.
 */
#include "framework/web_view.hpp"

namespace quelt::framework {

const std::string &WebView::label() const {
  return impl_->label();
}
Status WebView::eval(const std::string &script) const {
  return impl_->eval(script);
}
Status WebView::navigate(const std::string &url) const {
  return impl_->navigate(url);
}
Status WebView::reload() const {
  return impl_->reload();
}
Result<std::string> WebView::url() const {
  return impl_->url();
}
Status WebView::show() const {
  return impl_->show();
}
Status WebView::close() const {
  return impl_->close();
}
bool WebView::is_closed() const {
  return impl_->is_closed();
}

}  // namespace quelt::framework
