// The backend interface: what a web view engine (framework/chromium, framework/fake) implements
// for the framework core. Only the program's main() and tests name a concrete backend; the rest
// of the program sees Application and Window.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "framework/context.hpp"
#include "framework/invoke.hpp"
#include "framework/scheme.hpp"
#include "framework/tile_view.hpp"
#include "framework/window.hpp"

namespace quelt::async {
class Runtime;
}

namespace quelt::framework {

// One window (and its web view) of a backend. Every method may be called from any thread; the
// backend moves the work to where its engine needs it. After the window has closed, every
// operation answers an error.
class WindowBackend : public WebViewBackend {
 public:
  virtual Status focus() = 0;
  virtual Result<std::string> title() = 0;
  virtual Status set_title(const std::string &title) = 0;
  virtual Status unminimize() = 0;
  virtual Status open_devtools() = 0;

  // Destroy listeners, kept for every backend alike: the framework core calls
  // fire_destroyed() once the backend has reported the window closed.
  Status add_destroy_listener(std::function<void()> listener);
  void fire_destroyed();

 private:
  struct DestroyListeners {
    bool destroyed = false;
    std::vector<std::function<void()>> listeners;
  };
  // The listeners run after it is let go of.
  Guarded<DestroyListeners> destroy_{LockRank::kDestroyListeners};
};

// The framework core as the backend sees it. The backend calls these on the event-loop thread
// (post to the runtime's loop when the event arrives elsewhere).
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // A page call: the core applies the access check, then the command handler, and answers
  // refused and unhandled calls itself.
  virtual void deliver_invoke(InvokeCall call) = 0;
  // A request for a registered scheme (by name, such as "quelt"); an unknown scheme gets 404.
  virtual void deliver_scheme_request(std::string_view scheme, SchemeRequest request,
                                      SchemeResponder responder) = 0;
  // Names of the registered schemes, in registration order.
  virtual std::vector<std::string> scheme_names() const = 0;
  // A window has closed (by the user or by close()); the core forgets it. When the last window
  // has closed the application ends with exit code 0.
  virtual void window_closed(std::string_view label) = 0;
  // The engine has stopped for good (its process exited or crashed) and no window can work any
  // more. The backend has logged the error; the core ends the run with a non-zero exit code.
  // The default does nothing more than the window_closed() calls the backend also makes.
  virtual void engine_failed(const std::string &error) { (void)error; }
  // The runtime whose event loop the application runs.
  virtual async::Runtime &runtime() = 0;
  // The icon the backend gives every window it opens; absent when the program has none.
  virtual std::optional<RgbaImage> default_window_icon() const { return std::nullopt; }
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Called once while the application is built, before the setup hook. `host` outlives the
  // backend's use of it (until shutdown() returns).
  virtual Status start(BackendHost &host) = 0;
  // Creates a window on the event-loop thread (or before the loop runs, from the setup hook).
  virtual Result<std::shared_ptr<WindowBackend>> create_window(const WindowOptions &options) = 0;
  // Creates a tile view over the page of `parent` (tile_view.hpp); a backend without them
  // answers an error.
  virtual Result<std::shared_ptr<TileViewBackend>> create_tile_view(
      WindowBackend &parent, const TileViewOptions &options) {
    (void)parent, (void)options;
    return make_error("tile views are not available with this web view engine");
  }
  // The event loop has ended: close every window and release the engine.
  virtual void shutdown() = 0;
};

}  // namespace quelt::framework
