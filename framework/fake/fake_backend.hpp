// An in-process backend for unit tests. Windows live in memory; a test fires what a page
// would do (invoke calls, scheme requests, navigations, new-window requests, a user closing a
// window) and reads what the program did to a window (evaluated scripts, start scripts,
// navigations, focus, developer tools).
//
// Fired events are delivered on the calling thread, which stands in for the event-loop thread;
// the program's answers may come later from any thread and are waited for with the returned
// handles.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "framework/backend.hpp"

namespace quelt::framework::fake {

// The answer to a fired call or request, which may arrive later from another thread.
template <class T>
class Pending {
 public:
  void set(T value) {
    {
      auto held = value_.lock();
      if (*held) return;
      held->emplace(std::move(value));
    }
    cv_.notify_all();
  }
  std::optional<T> get() const { return *value_.lock(); }
  std::optional<T> wait_for(std::chrono::milliseconds timeout) const {
    auto held = value_.lock();
    held.wait_for(cv_, timeout, [](const std::optional<T> &v) { return v.has_value(); });
    return *held;
  }

 private:
  mutable std::condition_variable cv_;
  Guarded<std::optional<T>> value_{LockRank::kFakeAnswer};
};

// What a page's call carries. Unset fields take the window's values: the web view label is the
// window label, the current URL is the window's URL, the frame origin is the origin of that URL.
struct FakeInvoke {
  std::string command;
  InvokeBody body = nlohmann::ordered_json::object();
  // The JSON text that the page posts, read as a browser backend reads it (a refused text is
  // answered at once, as the browser backend answers it); replaces `body` when set.
  std::optional<std::string> json_text;
  std::string window_label = "main";
  std::optional<std::string> webview_label;
  std::optional<std::string> origin_header;
  std::optional<std::string> frame_origin;
  std::optional<std::string> current_url;
};

// A fake window's record of what happened to it.
struct FakeWindowRecord {
  WindowOptions options;
  std::string url;
  std::vector<std::string> evaluated;
  std::vector<std::string> navigations;  // navigations that were allowed, in order
  int reloads = 0;
  int focus_count = 0;
  std::string title;  // the options' title, then the last set_title
  int unminimize_count = 0;
  int show_count = 0;
  bool devtools_open = false;
  bool closed = false;
};

// A fake tile view's record of what happened to it.
struct FakeTileRecord {
  TileViewOptions options;
  std::string parent;
  std::string url;
  Rect bounds;
  bool shown = true;
  std::vector<std::string> evaluated;
  std::vector<std::string> navigations;  // navigations that were allowed, in order
  int reloads = 0;
  bool closed = false;
  // What history() answers; nothing: the engine gives no answer within the limit.
  std::optional<HistoryState> history = HistoryState{};
  // Set: eval and reload fail with this text.
  std::optional<std::string> failure;
};

class FakeBackend : public Backend {
 public:
  FakeBackend();
  ~FakeBackend() override;

  Status start(BackendHost &host) override;
  Result<std::shared_ptr<WindowBackend>> create_window(const WindowOptions &options) override;
  Result<std::shared_ptr<TileViewBackend>> create_tile_view(
      WindowBackend &parent, const TileViewOptions &options) override;
  void shutdown() override;

  // ---- for tests -------------------------------------------------------------------------
  // The next create_window fails with `error`.
  void fail_next_window(std::string error);

  std::shared_ptr<Pending<InvokeAnswer>> fire_invoke(FakeInvoke call);
  std::shared_ptr<Pending<SchemeResponse>> fire_scheme_request(const std::string &scheme,
                                                               SchemeRequest request);
  // A top-level navigation started by the page (a link, a script): asks the window's navigation
  // handler; an allowed one becomes the window's URL. Unknown window: Deny.
  NavigationDecision fire_navigation(const std::string &label, const std::string &url);
  // The page asks for a new window: calls the window's new-window handler. Nothing opens.
  void fire_new_window(const std::string &label, const std::string &url,
                       const std::string &features = "");
  // The user closes the window.
  void user_closes(const std::string &label);

  // Tile views: the next create_tile_view fails with `error`; a copy of a view's record (also
  // after it has closed); the labels of every view made, in order.
  void fail_next_tile_view(std::string error);
  std::optional<FakeTileRecord> tile_view(const std::string &label) const;
  std::vector<std::string> tile_view_labels() const;
  // Changes a view's record as the engine would (its URL, its history answer, failures).
  void edit_tile_view(const std::string &label, const std::function<void(FakeTileRecord &)> &edit);
  // The page in a tile view navigates: asks its navigation handler; an allowed one becomes its URL.
  NavigationDecision fire_tile_navigation(const std::string &label, const std::string &url);
  void fire_tile_new_window(const std::string &label, const std::string &url);
  void fire_tile_load(const std::string &label, PageLoad kind);

  // A copy of the window's record (also after it has closed); nothing for an unknown label.
  std::optional<FakeWindowRecord> window(const std::string &label) const;
  std::vector<std::string> evaluated_scripts(const std::string &label) const;
  std::vector<InitScript> init_scripts(const std::string &label) const;
  bool started() const;
  bool was_shut_down() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The serialised origin ("http://host[:port]") of an absolute http(s) URL; "null" otherwise.
std::string origin_of(const std::string &url);

}  // namespace quelt::framework::fake
