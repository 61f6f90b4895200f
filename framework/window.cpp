/*
 * Forwards window operations to the backend and keeps the list of destroy listeners. Registration
 * and firing use the same lock, so a listener is either called once or refused.
 */
#include "framework/window.hpp"

#include "framework/backend.hpp"

namespace quelt::framework {

Window::Window(std::shared_ptr<WindowBackend> impl) : WebView(std::move(impl)) {}

Status Window::focus() const {
  return backend<WindowBackend>().focus();
}
Result<std::string> Window::title() const {
  return backend<WindowBackend>().title();
}
Status Window::set_title(const std::string &title) const {
  return backend<WindowBackend>().set_title(title);
}
Status Window::unminimize() const {
  return backend<WindowBackend>().unminimize();
}
Status Window::on_destroyed(std::function<void()> listener) const {
  auto &impl = backend<WindowBackend>();
  // An early refusal only; the window may still go after this test, which add_destroy_listener
  // catches under its lock.
  if (impl.is_closed()) return make_error("the window is closed");
  return impl.add_destroy_listener(std::move(listener));
}
Status Window::open_devtools() const {
  return backend<WindowBackend>().open_devtools();
}

}  // namespace quelt::framework

namespace quelt::framework {

Status WindowBackend::add_destroy_listener(std::function<void()> listener) {
  auto held = destroy_.lock();
  if (held->destroyed) return make_error("the window is closed");
  held->listeners.push_back(std::move(listener));
  return {};
}

void WindowBackend::fire_destroyed() {
  std::vector<std::function<void()>> listeners;
  {
    auto held = destroy_.lock();
    // A repeated call ends here, so listeners are not run twice.
    if (held->destroyed) return;
    held->destroyed = true;
    listeners.swap(held->listeners);
  }
  // Runs after the lock is released, so a listener may call add_destroy_listener, which then
  // returns an error.
  for (auto &listener : listeners) listener();
}

}  // namespace quelt::framework
