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
Result<std::string> Window::title() const {
  return impl_->title();
}
Status Window::set_title(const std::string &title) const {
  return impl_->set_title(title);
}
Status Window::unminimize() const {
  return impl_->unminimize();
}
Status Window::show() const {
  return impl_->show();
}
Status Window::on_destroyed(std::function<void()> listener) const {
  if (impl_->is_closed()) return make_error("the window is closed");
  return impl_->add_destroy_listener(std::move(listener));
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

namespace quelt::framework {

Status WindowBackend::add_destroy_listener(std::function<void()> listener) {
  std::lock_guard lock(destroy_mutex_);
  if (destroyed_) return make_error("the window is closed");
  destroy_listeners_.push_back(std::move(listener));
  return {};
}

void WindowBackend::fire_destroyed() {
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(destroy_mutex_);
    if (destroyed_) return;
    destroyed_ = true;
    listeners.swap(destroy_listeners_);
  }
  for (auto &listener : listeners) listener();
}

}  // namespace quelt::framework
