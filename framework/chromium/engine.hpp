// The inner working of the Chromium backend (private to framework/chromium): the browser
// process and its pipe, the sessions of windows, frames and workers (session_table.hpp), the
// windows by label (window_registry.hpp), the routing of the browser's events, the interception
// of requests and the invoke channel. Events arrive on the pipe's event thread, which never waits
// for the event loop; everything that reaches the framework core is posted to the loop.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.hpp"
#include "framework/backend.hpp"
#include "framework/chromium/browser_process.hpp"
#include "framework/chromium/bulk_road.hpp"
#include "framework/chromium/chromium_backend.hpp"
#include "framework/chromium/devtools_pipe.hpp"
#include "framework/chromium/request_routing.hpp"
#include "framework/chromium/session_table.hpp"
#include "framework/chromium/window_registry.hpp"
#include "framework/chromium/window_state.hpp"
#include "platform/x11_window.hpp"

namespace quelt::framework::chromium {

inline constexpr const char *kLogTarget = "quelt_framework::chromium";
// Placeholder page of a window under a display, followed by the window's request number.
inline constexpr std::string_view kPlaceholderPrefix = "data:text/html,<title>quelt-window-";

// A string member of a JSON object, empty when absent or not a string.
std::string string_at(const nlohmann::json &object, const char *key);
// An object member of a JSON object (no copy), an empty object when absent or not an object.
const nlohmann::json &object_at(const nlohmann::json &object, const char *key);

// How often a window's history is asked for before a refused page is left by a new navigation.
inline constexpr int kRefusedPageHistoryAttempts = 20;
// How long a cross-site frame's request to navigate the top-level frame is kept for the request
// it starts, and how many such requests a window keeps.
inline constexpr std::chrono::seconds kForeignRequestLife{30};
inline constexpr std::size_t kMaxForeignRequests = 16;

class ChromiumEngine : public std::enable_shared_from_this<ChromiumEngine> {
 public:
  using json = nlohmann::json;

  explicit ChromiumEngine(ChromiumOptions options) : options_(std::move(options)) {}

  // --- what the backend and its views ask of the engine
  Status start(BackendHost &the_host);
  void shutdown();
  Result<std::shared_ptr<WindowState>> create(const WindowOptions &options);
  // A tile view over `parent`: a page target of its own, set up before it runs.
  Result<std::shared_ptr<WindowState>> create_tile(const WindowState &parent,
                                                   const TileViewOptions &options);
  // Forgets a tile view that its owner closed.
  void forget_window(const std::shared_ptr<WindowState> &window) { windows_.remove(window); }
  // The DevTools session of window `label`, nothing when there is no such window.
  std::optional<std::string> window_session(const std::string &label) const {
    return windows_.session_of(label);
  }
  DevToolsReply call(std::string_view method, json params, std::string_view session = {},
                     std::chrono::milliseconds timeout = kDefaultCommandTimeout);
  void send(std::string_view method, json params, std::string_view session,
            ReplyCallback on_reply = {});
  // Logs a failed command that nobody waits for.
  ReplyCallback log_failure(std::string what);
  // Takes the window of `target` out of the minimised state (without waiting).
  void restore_window(const std::string &target);
  // The size of the browser's frame around the page: [outer - inner width, outer - inner height].
  std::pair<int, int> frame_size(const std::string &session);
  bool headless() const { return headless_; }
  const ChromiumOptions &options() const { return options_; }
  // The browser's process id, -1 when it is not running.
  pid_t browser_pid() const { return process ? process->pid() : -1; }
  // The loopback listener of bulk bodies and answers, none when it could not bind.
  const std::shared_ptr<BulkRoad> &bulk_road() const { return bulk; }

 private:
  // --- commands (engine.cpp)
  std::shared_ptr<DevToolsPipe> pipe();
  void post(std::function<void()> fn);
  // Runs `fn` on the event loop after `delay`.
  void post_after(std::chrono::milliseconds delay, std::function<void()> fn);
  std::optional<SessionInfo> session_info(const std::string &session);

  // --- start and stop (engine.cpp)
  Status launch();
  void on_closed(const std::string &reason);

  // --- the routing of the browser's events (event_routing.cpp)
  void on_event(DevToolsEvent event);
  void on_attached(const DevToolsEvent &event);
  void on_detached(const DevToolsEvent &event);
  void on_frame_navigated(const DevToolsEvent &event);
  void on_navigated_within_document(const DevToolsEvent &event);
  // A navigation that the navigation guard cancelled before it happened (navigation_guard.hpp).
  void on_guarded_navigation(const DevToolsEvent &event);
  // Takes a window from the refused page `url` back to `back`: back through the history when
  // the entry before is that page (no new entry, and the browser may keep the page as it was),
  // else by a new navigation. Asks for the history up to `attempts` times.
  void leave_refused_page(const std::shared_ptr<WindowState> &window, const std::string &url,
                          const std::string &back, int attempts);
  void on_window_open(const DevToolsEvent &event);
  // A frame asked for a navigation: when a cross-site frame of a window asks its top-level
  // frame to load a document, the window keeps that it did (PageState::foreign_requests).
  void on_frame_requested_navigation(const DevToolsEvent &event);
  // True when the paused top-level document request of `window` was started by a frame of
  // another origin: a cross-site frame asked for it, or its Referer is of another origin than
  // the document it replaces. A matching foreign request is used up.
  bool started_by_other_origin(WindowState &window, const nlohmann::json &request);
  // Tile views: page loads, and navigations to schemes that no request check sees (tel:,
  // mailto:, ...), reported by the browser before it hands them to another program.
  void on_tile_page_event(const DevToolsEvent &event);
  // A tile view's paused request: its top-level documents pass the tile's navigation check
  // (refused ones are answered 204, which keeps the page); *.localhost requests fail.
  void on_tile_request_paused(const DevToolsEvent &event, const SessionInfo &info);

  // --- the set-up of windows' pages (window_setup.cpp)
  // A cross-site frame: start scripts for every frame, interception, nested frames. Sent
  // without waiting (on the event thread); the browser runs them in order before the frame.
  void configure_frame_session(const std::string &session, const WindowState &window);
  // A worker of a window: its requests intercepted like the window's (without waiting).
  void configure_worker_session(const std::string &session);
  Status configure_window_session(const std::string &session, const WindowState &window);
  // The set-up commands of a page session: the navigation guard (when the page has a navigation
  // check), auto-attach, then the page runs. Sent in order and waited for; the first failure ends
  // it with "setting up <what>: <method>: <error>".
  using SetupCommands = std::vector<std::pair<std::string, nlohmann::json>>;
  Status run_page_setup(const std::string &session, const std::string &what,
                        const WindowState &page, SetupCommands first,
                        const SetupCommands &before_start = {});
  // Gives a new window its inner size, then (under a display) the window manager's hints of its
  // options (not resizable, always on top), then, when it is centred, its place in the middle of
  // the screen's work area.
  void place_new_window(const WindowState &state);
  Status configure_tile_session(const std::string &session, const WindowState &tile);
  // Under a display: finds the page's X11 window by its placeholder title and gives it the
  // program's icon. Logs and goes on when it cannot.
  void find_x11_window(WindowState &state, const std::string &placeholder_url);
  // Reserves the label, takes a page target and claims its session.
  Result<std::shared_ptr<WindowState>> claim_page(std::shared_ptr<WindowState> state);
  // A new page target for a window: an app window under a display, else a new target.
  Result<std::string> new_page_target(const std::string &label);

  // --- interception and the invoke channel (interception.cpp)
  void on_request_paused(const DevToolsEvent &event);
  void proceed(const DevToolsEvent &event, const Route &route, WindowState &window);
  void serve(const DevToolsEvent &event, const Route &route, WindowState &window);
  void invoke(const DevToolsEvent &event, const Route &route, WindowState &window);
  void fulfill(const std::string &session, const std::string &request_id, int status,
               const Headers &headers, const std::uint8_t *body, std::size_t size);
  void fail_request(const std::string &session, const std::string &request_id, const char *reason);
  // A message over the pipe's limit: a paused request is answered 413 instead of waiting.
  void on_message_skipped(const SkippedMessage &message);

  // --- the binding road of the invoke channel (binding_road.cpp)
  void on_context_event(const DevToolsEvent &event);
  void on_binding_called(const DevToolsEvent &event);
  // Where a large answer may go by the bulk road: the calling window and document origin.
  struct BulkReplyTo {
    std::string window, origin;
  };
  // Hands a call to the framework; its answer goes back to the calling document.
  void deliver(InvokeCall call, const std::string &session, std::int64_t context, std::uint64_t id,
               std::optional<BulkReplyTo> bulk_to);
  void answer_binding(const std::string &session, std::int64_t context, std::uint64_t id,
                      InvokeAnswer answer, const std::optional<BulkReplyTo> &bulk_to);
  // An answer of bytes: their Base64 text as the page's value.
  void answer_bytes(const std::string &session, std::int64_t context, std::uint64_t id, Bytes bytes,
                    const std::optional<BulkReplyTo> &bulk_to);
  // Tells the page to take an answer offered on the bulk road under `token` (the bytes of a
  // Base64 text when `bytes`).
  void take_from_bulk(const std::string &session, std::int64_t context, std::uint64_t id, bool ok,
                      const std::string &token, bool raw, bool bytes);
  // The answer's text (the content of a string answer when `raw`) in evaluations of pieces.
  void answer_pieces(const std::string &session, std::int64_t context, std::uint64_t id, bool ok,
                     std::string_view text, bool raw);
  void evaluate_in(const std::string &session, std::int64_t context, std::string_view expression,
                   ReplyCallback on_reply);

  // Fixed before the browser starts.
  const ChromiumOptions options_;
  // Set by start() before the first window and fixed after.
  std::vector<std::string> schemes;
  bool headless_ = true;
  // The icon set on every window under a display (from the host).
  std::optional<RgbaImage> icon;
  // Set by start(); ended by shutdown().
  std::unique_ptr<BrowserProcess> process;
  // Set by start(), cleared when the backend stops; read on the event and loop threads.
  std::atomic<BackendHost *> host{nullptr};
  // The current pipe: read from any thread (responders answer from anywhere); replaced only at
  // start and stop.
  Guarded<std::shared_ptr<DevToolsPipe>> pipe_{LockRank::kChromiumPipe};

  SessionTable sessions_;
  WindowRegistry windows_;

  // The loopback listener of bulk bodies and answers (bulk_road.hpp); none when it could not
  // bind, and then every body takes the binding road. Set before the first window.
  std::shared_ptr<BulkRoad> bulk;
  // Bodies of calls whose pieces are arriving (event thread only), by session, context, id.
  struct PendingBody {
    char kind = 'j';  // the binding message kind of its pieces
    std::string text;
    Bytes data;
    std::string refusal;  // why the call is refused once it arrives
  };
  std::map<std::tuple<std::string, std::int64_t, std::uint64_t>, PendingBody> pending_bodies;
  // A call whose body comes by the bulk road under `token`: the body may arrive there (on a
  // connection's thread) or be sent again on the binding road when the page's socket closed
  // before the shell named the id back. Whichever comes first decides `fate`; the other is
  // dropped, so the call runs once.
  enum class BodyFate : std::uint8_t { kAwaited, kArrived, kReplaced };
  struct AwaitedBody {
    std::string token;
    std::shared_ptr<std::atomic<BodyFate>> fate;
  };
  // By session, context, id (event thread only); a decided one is dropped at the next such call.
  std::map<std::tuple<std::string, std::int64_t, std::uint64_t>, AwaitedBody> awaited_bodies;
};

}  // namespace quelt::framework::chromium
