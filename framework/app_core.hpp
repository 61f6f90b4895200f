// The framework core behind Application and Builder (private to the framework).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "framework/application.hpp"

namespace quelt::framework {

struct AppCore : BackendHost {
  // The last handle of the application is gone: the backend must not call into it any more.
  ~AppCore() override { shutdown_backend(); }

  ApplicationContext context;
  async::Runtime *rt = nullptr;
  StateRegistry states;
  std::shared_ptr<UpdaterPlugin> updater;
  std::shared_ptr<NotificationPlugin> notification;
  std::shared_ptr<DialogPlugin> dialog;
  std::vector<std::string> plugin_names;
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  InvokeHandler invoke;
  SetupHook setup;
  std::shared_ptr<Backend> backend;

  struct Windows {
    std::vector<std::shared_ptr<WindowBackend>> open;          // in creation order
    std::set<std::string> creating;                            // labels being made
    std::vector<std::shared_ptr<TileViewBackend>> tile_views;  // closed ones are dropped lazily
  };
  // Never held while the backend makes a window or a destroy listener runs.
  Guarded<Windows> windows{LockRank::kAppWindows};
  std::atomic<int> exit_code{0};
  std::atomic<bool> exit_requested{false};
  std::atomic<bool> shut_down{false};

  void deliver_invoke(InvokeCall call) override;
  void deliver_scheme_request(std::string_view scheme, SchemeRequest request,
                              SchemeResponder responder) override;
  std::vector<std::string> scheme_names() const override;
  // The plug-in that serves the command, when it is one of a plug-in's own ("<plug-in>.<op>");
  // `operation` is set to the part after the dot.
  Plugin *plugin_for(std::string_view command, std::string_view &operation) const;
  void window_closed(std::string_view label) override;
  // The backend has logged the failure; the run ends with exit code 1.
  void engine_failed(const std::string &) override { request_exit(1); }
  async::Runtime &runtime() override { return *rt; }
  std::optional<RgbaImage> default_window_icon() const override {
    return context.default_window_icon;
  }

  void request_exit(int code);
  void shutdown_backend();
};

}  // namespace quelt::framework
