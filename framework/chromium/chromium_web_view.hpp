// The web-view half of a Chromium window or tile view: a handle on the shared window state that
// sends its operations to the page's DevTools session. After the view or the browser has gone,
// every operation answers "the <kind> is closed".
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "framework/chromium/engine.hpp"

namespace quelt::framework::chromium {

template <class Backend>
class ChromiumWebView : public Backend {
 public:
  // `kind` names the view in errors and log lines ("window", "tile view").
  ChromiumWebView(std::weak_ptr<ChromiumEngine> engine, std::shared_ptr<WindowState> state,
                  std::string_view kind)
      : engine_(std::move(engine)), state_(std::move(state)), kind_(kind) {}

  const std::string &label() const override { return state_->label; }
  // Runs the script in the top-level document without waiting for it.
  Status eval(const std::string &script) override {
    return command("Runtime.evaluate",
                   {{"expression", script}, {"awaitPromise", false}, {"returnByValue", false}});
  }
  Status navigate(const std::string &url) override {
    return command("Page.navigate", {{"url", url}});
  }
  Status reload() override { return command("Page.reload", nlohmann::json::object()); }
  Result<std::string> url() override {
    auto page = state_->page.lock();
    if (page->closed) return closed_error();
    if (page->current_url.empty()) return make_error("the " + kind_ + " has no URL yet");
    return page->current_url;
  }
  bool is_closed() const override { return state_->is_closed() || engine_.expired(); }
  const std::shared_ptr<WindowState> &state() const { return state_; }

 protected:
  Error closed_error() const { return make_error("the " + kind_ + " is closed"); }
  // The engine while the view is open, else null.
  std::shared_ptr<ChromiumEngine> live() const {
    auto engine = engine_.lock();
    if (!engine || is_closed()) return nullptr;
    return engine;
  }
  // Sends `method` to the view's session without waiting; a failure is logged.
  Status command(std::string_view method, nlohmann::json params) {
    auto engine = live();
    if (!engine) return closed_error();
    engine->send(method, std::move(params), state_->session_id,
                 engine->log_failure(std::string(method) + " in " + kind_ + " " + state_->label));
    return {};
  }

  std::weak_ptr<ChromiumEngine> engine_;
  std::shared_ptr<WindowState> state_;

 private:
  std::string kind_;
};

}  // namespace quelt::framework::chromium
