// A window of the Chromium backend: a handle on the shared window state that sends its
// operations to the window's DevTools session. After the window or the browser has gone, every
// operation answers an error.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/backend.hpp"
#include "framework/chromium/chromium_web_view.hpp"
#include "framework/chromium/engine.hpp"

namespace quelt::framework::chromium {

class ChromiumWindow final : public ChromiumWebView<WindowBackend> {
 public:
  ChromiumWindow(std::weak_ptr<ChromiumEngine> engine, std::shared_ptr<WindowState> state);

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
};

}  // namespace quelt::framework::chromium
