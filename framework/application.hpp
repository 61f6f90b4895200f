// The application and its builder. The builder collects plug-ins, shared states, schemes, the
// command handler and the setup hook; build() makes the Application on a backend and runs the
// setup hook; run() then runs the event loop on the calling thread until the application ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "framework/backend.hpp"
#include "framework/context.hpp"
#include "framework/invoke.hpp"
#include "framework/plugins.hpp"
#include "framework/scheme.hpp"
#include "framework/state_registry.hpp"
#include "framework/window.hpp"

namespace quelt::async {
class Runtime;
}

namespace quelt::framework {

class Application;
struct AppCore;

// Runs once after the application is built and before the event loop; an error ends run()
// with that error.
using SetupHook = std::function<Status(Application &app)>;

// A handle of the running application; copies name the same application. Safe to use from
// any thread.
class Application {
 public:
  const ApplicationContext &context() const;
  async::Runtime &runtime() const;

  StateRegistry &states() const;
  template <class T>
  std::shared_ptr<T> state() const {
    return states().get<T>();
  }
  template <class T>
  bool manage(std::shared_ptr<T> state) const {
    return states().manage(std::move(state));
  }

  std::shared_ptr<UpdaterPlugin> updater() const;
  std::shared_ptr<NotificationPlugin> notification() const;
  std::shared_ptr<DialogPlugin> dialog() const;
  // Names of the plug-ins in the order they were added.
  std::vector<std::string> plugin_names() const;

  // Creates a window; a label that is already in use is an error.
  Result<Window> create_window(WindowOptions options) const;
  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> windows() const;
  // Creates a tile view over the page of window `parent`; a label in use by another open tile
  // view is an error.
  Result<TileView> create_tile_view(std::string_view parent, TileViewOptions options) const;
  // The open tile view of this label.
  std::optional<TileView> tile_view(std::string_view label) const;

  // Queues `fn` on the event loop (any thread).
  void post(std::function<void()> fn) const;
  // Ends the event loop; run() returns `code`. Callable from any thread, also before run().
  void exit(int code) const;
  // Runs the event loop on the calling thread until exit() or the last window has closed.
  // Returns the exit code.
  int run() const;

  explicit Application(std::shared_ptr<AppCore> core);

 private:
  friend class WeakApplication;
  std::shared_ptr<AppCore> core_;
};

// A handle that does not keep the application alive, for what the application itself keeps
// (handlers of its web views, threads that may outlive it).
class WeakApplication {
 public:
  explicit WeakApplication(const Application &app) : core_(app.core_) {}
  // The application while it exists.
  std::optional<Application> lock() const {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    return Application(std::move(core));
  }

 private:
  std::weak_ptr<AppCore> core_;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder &&) noexcept;
  Builder &operator=(Builder &&) noexcept;

  Builder &plugin(std::shared_ptr<UpdaterPlugin> plugin);
  Builder &plugin(std::shared_ptr<NotificationPlugin> plugin);
  Builder &plugin(std::shared_ptr<DialogPlugin> plugin);

  template <class T>
  Builder &manage(std::shared_ptr<T> state) {
    states().manage(std::move(state));
    return *this;
  }
  // The registry that the built application will use (states registered so far).
  StateRegistry &states();

  // Registers the handler of scheme `name` ("quelt" serves http://quelt.localhost). A second
  // registration of the same name replaces the first.
  Builder &register_scheme(std::string name, SchemeHandler handler);
  Builder &invoke_handler(InvokeHandler handler);
  Builder &setup(SetupHook hook);
  // The runtime whose loop the application runs; the process-wide runtime when not given.
  Builder &runtime(async::Runtime &runtime);

  // Makes the application on `backend` (starts it) and runs the setup hook.
  Result<Application> build(ApplicationContext context, std::shared_ptr<Backend> backend);
  // build(), then Application::run(). The value is the exit code of the event loop.
  Result<int> run(ApplicationContext context, std::shared_ptr<Backend> backend);

 private:
  std::shared_ptr<AppCore> core_;
};

}  // namespace quelt::framework
