/*
 * Keeps labels unique from the reservation, made before a page is claimed, until the window is
 * removed or the whole set is taken out. The engine reserves first, records the session once the
 * page has attached, and removes the entry when a step in between or after fails. Stopping and the
 * browser's end both empty the set and refuse later reservations.
 */
#include "framework/chromium/window_registry.hpp"

#include <utility>

namespace quelt::framework::chromium {

Result<std::string> WindowRegistry::reserve(const std::shared_ptr<WindowState> &window) {
  auto windows = windows_.lock();
  if (windows->ended) return make_error("the browser is not running");
  if (windows->by_label.count(window->label))
    return make_error("a window labelled " + window->label + " exists");
  windows->by_label[window->label] = {window, {}};
  if (window->tile) return std::string();
  windows->had_window = true;
  // Emptied under the same lock, so one window gets the spare page; a later one gets an empty
  // string and the engine opens a new target for it.
  return std::exchange(windows->spare_target, std::string());
}

void WindowRegistry::claimed(const WindowState &window) {
  auto windows = windows_.lock();
  auto it = windows->by_label.find(window.label);
  // Compares the object, not just the label, which another window may hold by now.
  if (it != windows->by_label.end() && it->second.window.get() == &window)
    it->second.session = window.session_id;
}

void WindowRegistry::remove(const std::shared_ptr<WindowState> &window) {
  auto windows = windows_.lock();
  auto it = windows->by_label.find(window->label);
  if (it != windows->by_label.end() && it->second.window == window) windows->by_label.erase(it);
}

std::optional<std::string> WindowRegistry::session_of(const std::string &label) const {
  auto windows = windows_.lock();
  auto it = windows->by_label.find(label);
  if (it == windows->by_label.end()) return std::nullopt;
  // Empty, not absent, while the window is reserved but not yet claimed.
  return it->second.session;
}

void WindowRegistry::set_spare_target(std::string target) {
  windows_.lock()->spare_target = std::move(target);
}

int WindowRegistry::next_window_request() {
  return ++windows_.lock()->window_requests;
}

void WindowRegistry::mark_unsettled(const std::string &label) {
  windows_.lock()->unsettled.push_back(label);
}

void WindowRegistry::keep_icon(unsigned long x11, const RgbaImage &icon) {
  auto windows = windows_.lock();
  // stop() sets the flag and moves the keeper out under this lock, so no new keeper is made
  // afterwards.
  if (stopping_) return;
  if (!windows->icon_keeper)
    windows->icon_keeper =
        std::make_unique<platform::X11IconKeeper>(icon.rgba, icon.width, icon.height);
  windows->icon_keeper->add(x11);
}

std::vector<std::shared_ptr<WindowState>> WindowRegistry::take_all(Windows &windows) {
  std::vector<std::shared_ptr<WindowState>> taken;
  // The caller holds the lock. Moving the pointers out hands the windows over, so clear() does not
  // release them.
  for (auto &[label, entry] : windows.by_label) taken.push_back(std::move(entry.window));
  windows.by_label.clear();
  windows.ended = true;
  return taken;
}

std::optional<WindowRegistry::Stopped> WindowRegistry::stop() {
  auto windows = windows_.lock();
  if (stopping_) return std::nullopt;
  stopping_ = true;
  return Stopped{take_all(*windows), std::move(windows->icon_keeper)};
}

std::optional<WindowRegistry::Ended> WindowRegistry::end() {
  auto windows = windows_.lock();
  if (stopping_) return std::nullopt;
  // The icon keeper stays behind, so a later stop() still hands it out.
  return Ended{take_all(*windows), windows->unsettled, windows->had_window};
}

}  // namespace quelt::framework::chromium
