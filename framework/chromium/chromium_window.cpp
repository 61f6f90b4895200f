#include "framework/chromium/chromium_window.hpp"

#include "base/log.hpp"

namespace quelt::framework::chromium {

ChromiumWindow::ChromiumWindow(std::weak_ptr<ChromiumEngine> engine,
                               std::shared_ptr<WindowState> state)
    : ChromiumWebView(std::move(engine), std::move(state), "window") {}

Status ChromiumWindow::focus() {
  auto engine = live();
  if (!engine) return closed_error();
  engine->send("Target.activateTarget", {{"targetId", state_->target_id}}, {});
  engine->restore_window(state_->target_id);
  return {};
}

Result<std::string> ChromiumWindow::title() {
  auto page = state_->page.lock();
  if (page->closed) return closed_error();
  return page->title;
}

Status ChromiumWindow::set_title(const std::string &title) {
  auto page = state_->page.lock();
  if (page->closed) return closed_error();
  page->title = title;
  return {};
}

Status ChromiumWindow::unminimize() {
  auto engine = live();
  if (!engine) return closed_error();
  engine->restore_window(state_->target_id);
  return {};
}

Status ChromiumWindow::show() {
  // The browser's windows are never hidden; showing one takes it out of the minimised state.
  return unminimize();
}

Status ChromiumWindow::open_devtools() {
  auto engine = live();
  if (!engine) return closed_error();
  if (!state_->options.devtools)
    return make_error("developer tools are not enabled for window " + state_->label);
  if (engine->headless()) {
    // A headless browser would open them where nobody can see them.
    QLOG_WARN(kLogTarget, "developer tools of window {} need a display; the browser runs headless",
              state_->label);
    return make_error("developer tools need a display; the browser runs headless");
  }
  // The browser opens its own developer tools window for the page (over the pipe; there is no
  // debugging port). A second request brings back the window already open.
  auto opened = engine->call("Target.openDevTools", {{"targetId", state_->target_id}}, {},
                             std::chrono::seconds(10));
  if (!opened.ok()) {
    QLOG_WARN(kLogTarget, "cannot open the developer tools of window {}: {}", state_->label,
              opened.error());
    return make_error("cannot open the developer tools of window " + state_->label + ": " +
                      opened.error());
  }
  return {};
}

Status ChromiumWindow::close() {
  auto engine = live();
  if (!engine) return closed_error();
  engine->send("Target.closeTarget", {{"targetId", state_->target_id}}, {});
  return {};
}

}  // namespace quelt::framework::chromium
