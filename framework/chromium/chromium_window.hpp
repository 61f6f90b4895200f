// A window of the Chromium backend: a handle on the shared window state that sends its
// operations to the window's DevTools session. After the window or the browser has gone, every
// operation answers an error.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/backend.hpp"
#include "framework/chromium/engine.hpp"

namespace quelt::framework::chromium {

class ChromiumWindow final : public WindowBackend {
 public:
  ChromiumWindow(std::weak_ptr<ChromiumEngine> engine, std::shared_ptr<WindowState> state);

  const std::string &label() const override { return state_->label; }
  // Runs the script in the top-level document without waiting for it.
  Status eval(const std::string &script) override;
  Status navigate(const std::string &url) override;
  Status reload() override;
  Result<std::string> url() override;
  // Brings the window's page to the front and its browser window out of minimised state.
  Status focus() override;
  // The title is kept here; the browser's window shows the page's document title.
  Result<std::string> title() override;
  Status set_title(const std::string &title) override;
  Status unminimize() override;
  Status show() override;
  // Opens the browser's developer tools window for the page when the window was created with
  // developer tools enabled and the browser has a display; headless it answers an error that
  // says so (and logs it).
  Status open_devtools() override;
  Status close() override;
  bool is_closed() const override;
  const std::shared_ptr<WindowState> &state() const { return state_; }

 private:
  std::shared_ptr<ChromiumEngine> live() const;
  Status command(std::string_view method, nlohmann::json params);

  std::weak_ptr<ChromiumEngine> engine_;
  std::shared_ptr<WindowState> state_;
};

}  // namespace quelt::framework::chromium
