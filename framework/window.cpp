#include "framework/window.hpp"

#include "framework/backend.hpp"

namespace quelt::framework {

Window::Window(std::shared_ptr<WindowBackend> impl) : impl_(std::move(impl)) {}

const std::string &Window::label() const {
  return impl_->label();
}
Status Window::eval(const std::string &script) const {
  return impl_->eval(script);
}
Status Window::navigate(const std::string &url) const {
  return impl_->navigate(url);
}
Status Window::reload() const {
  return impl_->reload();
}
Result<std::string> Window::url() const {
  return impl_->url();
}
Status Window::focus() const {
  return impl_->focus();
}
Status Window::open_devtools() const {
  return impl_->open_devtools();
}
Status Window::close() const {
  return impl_->close();
}
bool Window::is_closed() const {
  return impl_->is_closed();
}

}  // namespace quelt::framework
