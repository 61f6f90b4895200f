#include "framework/chromium/chromium_backend.hpp"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "base/async/runtime.hpp"
#include "base/log.hpp"
#include "framework/chromium/base64_codec.hpp"
#include "framework/chromium/devtools_pipe.hpp"
#include "framework/chromium/page_ipc_script.hpp"
#include "framework/chromium/request_routing.hpp"
#include "framework/chromium/url_parts.hpp"

namespace quelt::framework::chromium {
namespace {

using nlohmann::json;
constexpr const char *kTarget = "quelt_framework::chromium";
constexpr std::chrono::seconds kAttachTimeout{15};

// Every *.localhost request is paused (and routed again on the parsed URL); top-level windows
// also pause every document request so that navigations can be checked.
json localhost_pattern() {
  return {{"urlPattern", "*://*.localhost*"}, {"requestStage", "Request"}};
}
json document_pattern() {
  return {{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}};
}

json header_list(const Headers &headers) {
  json list = json::array();
  for (const auto &[name, value] : headers) list.push_back({{"name", name}, {"value", value}});
  return list;
}

std::string join_features(const json &features) {
  std::string out;
  if (!features.is_array()) return out;
  for (const auto &f : features) {
    if (!f.is_string()) continue;
    if (!out.empty()) out += ",";
    out += f.get<std::string>();
  }
  return out;
}

std::string string_at(const json &j, const char *key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

ChromiumOptions chromium_test_options() {
  ChromiumOptions options;
  std::random_device rd;
  const char *tmp = std::getenv("TMPDIR");
  std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
  options.profile_dir =
      base / ("quelt-chromium-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  options.headless = true;
  options.remove_profile_on_shutdown = true;
  return options;
}

// --- shared state of one window

struct WindowState {
  std::string label;
  std::string target_id;  // also the id of its top-level frame
  std::string session_id;
  WindowOptions options;

  std::mutex mutex;
  std::string current_url;
  std::string last_allowed_url;  // the last top-level document that passed the check
  bool closed = false;
};

struct SessionInfo {
  enum Kind { Window, Frame, Worker } kind = Window;
  std::shared_ptr<WindowState> window;
  std::string target_id;
};

struct ChromiumEngine : std::enable_shared_from_this<ChromiumEngine> {
  ChromiumOptions options;
  // Set by start(), cleared when the backend stops; read on the event and loop threads.
  std::atomic<BackendHost *> host{nullptr};
  std::vector<std::string> schemes;
  std::unique_ptr<BrowserProcess> process;
  // Read from any thread (responders answer from anywhere); replaced only at start and stop.
  std::mutex pipe_mutex;
  std::shared_ptr<DevToolsPipe> pipe_;
  std::atomic<bool> stopping{false};

  std::shared_ptr<DevToolsPipe> pipe() {
    std::lock_guard lock(pipe_mutex);
    return pipe_;
  }
  DevToolsReply call(std::string_view method, json params, std::string_view session = {},
                     std::chrono::milliseconds timeout = kDefaultCommandTimeout) {
    auto p = pipe();
    if (!p) return make_error("the browser is not running");
    return p->call(method, std::move(params), session, timeout);
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, SessionInfo> sessions;                  // by session id
  std::map<std::string, std::string> unclaimed_pages;           // target id -> session id
  std::map<std::string, std::shared_ptr<WindowState>> windows;  // by label
  std::map<std::string, std::map<std::string, std::string>> frame_origins;  // session -> frame
  std::string spare_target;  // the browser's first page, used by the first window
  bool had_window = false;   // a window has existed (so "no window left" is a normal end)
  bool dead = false;

  // --- helpers

  void post(std::function<void()> fn) {
    if (BackendHost *h = host.load()) h->runtime().post(std::move(fn));
  }

  void send(std::string_view method, json params, std::string_view session,
            ReplyCallback on_reply = {}) {
    if (auto p = pipe()) {
      p->send(method, std::move(params), session, std::move(on_reply));
    } else if (on_reply) {
      on_reply(make_error("the browser is not running"));
    }
  }

  // Logs a failed command that nobody waits for.
  ReplyCallback log_failure(std::string what) {
    return [what = std::move(what)](DevToolsReply reply) {
      if (!reply.ok()) QLOG_DEBUG(kTarget, "{} failed: {}", what, reply.error());
    };
  }

  void fulfill(const std::string &session, const std::string &request_id, int status,
               const Headers &headers, const std::uint8_t *body, std::size_t size) {
    if (status < 200 || status > 599) status = 500;
    json params = {{"requestId", request_id},
                   {"responseCode", status},
                   {"responseHeaders", header_list(headers)},
                   {"body", base64_encode(body, size)}};
    std::weak_ptr<ChromiumEngine> weak = weak_from_this();
    send("Fetch.fulfillRequest", std::move(params), session,
         [weak, session, request_id](DevToolsReply reply) {
           if (reply.ok()) return;
           // A response the browser refuses (a bad header) must not leave the page waiting.
           QLOG_DEBUG(kTarget, "fulfilling a request failed: {}", reply.error());
           if (auto self = weak.lock())
             self->send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "Failed"}},
                        session);
         });
  }

  void fail_request(const std::string &session, const std::string &request_id, const char *reason) {
    send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", reason}}, session,
         log_failure("failing a request"));
  }

  // --- start and stop

  Status start(BackendHost &the_host) {
    schemes = the_host.scheme_names();
    host = &the_host;
    Status started = launch();
    if (!started) {
      shutdown();  // nothing may reach the host of an application that was never built
      return started;
    }
    return {};
  }

  Status launch() {
    BrowserOptions browser;
    browser.executable = options.executable;
    browser.profile_dir = options.profile_dir;
    browser.headless = options.headless.value_or(
        headless_wanted(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                        std::getenv("QUELT_DESKTOP_HEADLESS")));
    browser.no_sandbox = ::geteuid() == 0;
    browser.extra_arguments = options.extra_arguments;
    auto started = BrowserProcess::start(browser);
    if (!started) return std::move(started).take_error();
    process = std::move(started).value();
    QLOG_INFO(kTarget, "browser started (pid {}, {})", process->pid(),
              browser.headless ? "headless" : "window");

    std::weak_ptr<ChromiumEngine> weak = weak_from_this();
    DevToolsPipe::Handlers handlers;
    handlers.on_event = [weak](DevToolsEvent event) {
      if (auto self = weak.lock()) self->on_event(std::move(event));
    };
    handlers.on_closed = [weak](const std::string &reason) {
      if (auto self = weak.lock()) self->on_closed(reason);
    };
    {
      std::lock_guard lock(pipe_mutex);
      pipe_ = std::make_shared<DevToolsPipe>(process->take_to_browser_fd(),
                                             process->take_from_browser_fd(), std::move(handlers));
    }

    auto version = call("Browser.getVersion", json::object(), {}, options.start_timeout);
    if (!version) return make_error("the browser did not start: " + version.error());
    QLOG_DEBUG(kTarget, "browser {}", string_at(*version, "product"));
    // Every new page (our windows and the page's popups) stops before it runs, so that it can
    // be set up or closed first.
    auto attach = call("Target.setAutoAttach",
                       {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
    if (!attach) return make_error("the browser refused to attach: " + attach.error());
    // The browser's own first page becomes the first window.
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(5), [this] { return !unclaimed_pages.empty(); });
    if (!unclaimed_pages.empty()) spare_target = unclaimed_pages.begin()->first;
    return {};
  }

  void shutdown() {
    std::vector<std::shared_ptr<WindowState>> open;
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      stopping = true;
      for (auto &[label, w] : windows) open.push_back(w);
      windows.clear();
    }
    for (auto &w : open) {
      std::lock_guard lock(w->mutex);
      w->closed = true;
    }
    std::shared_ptr<DevToolsPipe> closing;
    {
      std::lock_guard lock(pipe_mutex);
      closing = std::move(pipe_);
    }
    if (closing && !closing->is_closed()) {
      // Ask politely, then close the pipe (the browser exits on end-of-file), then kill.
      (void)closing->call("Browser.close", json::object(), {}, std::chrono::seconds(3));
    }
    if (closing) closing->close();
    if (process && !process->wait_for_exit(std::chrono::seconds(5))) process->kill();
    closing.reset();
    process.reset();
    host = nullptr;
    if (options.remove_profile_on_shutdown && !options.profile_dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(options.profile_dir, ec);
    }
  }

  void on_closed(const std::string &reason) {
    std::vector<std::shared_ptr<WindowState>> open;
    bool normal_end = false;
    {
      std::lock_guard lock(mutex);
      dead = true;
      cv.notify_all();
      if (stopping) return;
      for (auto &[label, w] : windows) open.push_back(w);
      windows.clear();
      sessions.clear();
      // A browser with a window on screen ends by itself when its last window is closed.
      normal_end = had_window && open.empty();
    }
    if (normal_end) {
      QLOG_INFO(kTarget, "the browser ended after its last window closed");
      return;
    }
    std::string how;
    if (process && process->wait_for_exit(std::chrono::seconds(2)))
      how = " (" + process->exit_description().value_or("ended") + ")";
    const std::string error = "the browser ended unexpectedly: " + reason + how;
    QLOG_ERROR(kTarget, "{}", error);
    for (auto &w : open) {
      std::lock_guard lock(w->mutex);
      w->closed = true;
    }
    post([this, self = shared_from_this(), open, error] {
      BackendHost *h = host.load();
      if (!h) return;
      h->engine_failed(error);
      for (auto &w : open) h->window_closed(w->label);
    });
  }

  // --- events (on the pipe's event thread; never waits for the event loop)

  void on_event(DevToolsEvent event) {
    const std::string &m = event.method;
    if (m == "Fetch.requestPaused") return on_request_paused(event);
    if (m == "Target.attachedToTarget") return on_attached(event);
    if (m == "Target.detachedFromTarget") return on_detached(event);
    if (m == "Page.frameNavigated") return on_frame_navigated(event);
    if (m == "Page.navigatedWithinDocument") return on_navigated_within_document(event);
    if (m == "Page.frameDetached") {
      std::lock_guard lock(mutex);
      auto it = frame_origins.find(event.session_id);
      if (it != frame_origins.end()) it->second.erase(string_at(event.params, "frameId"));
      return;
    }
    if (m == "Page.windowOpen") return on_window_open(event);
    if (m == "Inspector.targetCrashed") {
      auto info = session_info(event.session_id);
      QLOG_ERROR(kTarget, "the page of window {} crashed",
                 info && info->window ? info->window->label : std::string("?"));
    }
  }

  std::optional<SessionInfo> session_info(const std::string &session) {
    std::lock_guard lock(mutex);
    auto it = sessions.find(session);
    if (it == sessions.end()) return std::nullopt;
    return it->second;
  }

  void on_attached(const DevToolsEvent &event) {
    const json &info = event.params.value("targetInfo", json::object());
    const std::string session = string_at(event.params, "sessionId");
    const std::string target = string_at(info, "targetId");
    const std::string type = string_at(info, "type");
    const bool waiting = event.params.value("waitingForDebugger", false);
    auto resume = [&] {
      if (waiting) send("Runtime.runIfWaitingForDebugger", json::object(), session);
    };

    if (event.session_id.empty()) {  // attached by the browser session
      if (type == "page" && string_at(info, "openerId").empty() && !stopping) {
        std::lock_guard lock(mutex);
        unclaimed_pages[target] = session;
        cv.notify_all();
        return;  // create_window sets it up and lets it run
      }
      if (type == "page") {
        // A popup of a page: the new-window handler heard of it through Page.windowOpen. It
        // must run before it is closed, or the opener's window.open() never returns.
        QLOG_DEBUG(kTarget, "closing a popup ({})", string_at(info, "url"));
        resume();
        send("Target.closeTarget", {{"targetId", target}}, {}, log_failure("closing a popup"));
        return;
      }
      resume();
      send("Target.detachFromTarget", {{"sessionId", session}}, {});
      return;
    }

    // A child of a window or frame session: a cross-site frame or a worker.
    auto parent = session_info(event.session_id);
    if (!parent || !parent->window) {
      resume();
      return;
    }
    if (type == "iframe") {
      {
        std::lock_guard lock(mutex);
        sessions[session] = {SessionInfo::Frame, parent->window, target};
      }
      configure_frame_session(session, *parent->window);
      resume();
    } else if (type == "worker") {
      {
        std::lock_guard lock(mutex);
        sessions[session] = {SessionInfo::Worker, parent->window, target};
      }
      send("Fetch.enable", {{"patterns", json::array({localhost_pattern()})}}, session,
           log_failure("intercepting a worker"));
      resume();
    } else {
      resume();
    }
  }

  void on_detached(const DevToolsEvent &event) {
    const std::string session = string_at(event.params, "sessionId");
    std::shared_ptr<WindowState> closed;
    {
      std::lock_guard lock(mutex);
      auto it = sessions.find(session);
      frame_origins.erase(session);
      if (it == sessions.end()) return;
      if (it->second.kind == SessionInfo::Window) {
        closed = it->second.window;
        auto w = windows.find(closed->label);
        if (w != windows.end() && w->second == closed) windows.erase(w);
      }
      sessions.erase(it);
    }
    if (!closed) return;
    {
      std::lock_guard lock(closed->mutex);
      if (closed->closed && stopping) return;
      closed->closed = true;
    }
    post([this, self = shared_from_this(), label = closed->label] {
      BackendHost *h = host.load();
      if (h && !stopping) h->window_closed(label);
    });
  }

  void on_frame_navigated(const DevToolsEvent &event) {
    const json &frame = event.params.value("frame", json::object());
    const std::string id = string_at(frame, "id");
    std::string origin = string_at(frame, "securityOrigin");
    const std::string url = string_at(frame, "url") + string_at(frame, "urlFragment");
    if (origin.empty() || origin == "://") origin = origin_of(url);
    std::shared_ptr<WindowState> window;
    {
      std::lock_guard lock(mutex);
      frame_origins[event.session_id][id] = origin;
      auto it = sessions.find(event.session_id);
      if (it != sessions.end() && it->second.kind == SessionInfo::Window &&
          !frame.contains("parentId"))
        window = it->second.window;
    }
    if (!window) return;
    {
      std::lock_guard lock(window->mutex);
      window->current_url = url;
    }
    auto parts = split_url(url);
    const bool checked_by_fetch = parts && (parts->scheme == "http" || parts->scheme == "https");
    if (checked_by_fetch || !window->options.on_navigation) {
      std::lock_guard lock(window->mutex);
      window->last_allowed_url = url;
      return;
    }
    // Navigations without a network request (blob:, about:, data:) never pass the request
    // check: they are checked once they have happened, and a refused one is taken back.
    post([this, self = shared_from_this(), window, url] {
      std::string back;
      {
        std::lock_guard lock(window->mutex);
        if (window->closed || window->current_url != url) return;
      }
      if (window->options.on_navigation(url) == NavigationDecision::Allow) {
        std::lock_guard lock(window->mutex);
        window->last_allowed_url = url;
        return;
      }
      {
        std::lock_guard lock(window->mutex);
        back = window->last_allowed_url.empty() ? "about:blank" : window->last_allowed_url;
      }
      send("Page.navigate", {{"url", back}}, window->session_id,
           log_failure("leaving a refused page"));
    });
  }

  void on_navigated_within_document(const DevToolsEvent &event) {
    auto info = session_info(event.session_id);
    if (!info || info->kind != SessionInfo::Window ||
        string_at(event.params, "frameId") != info->window->target_id)
      return;
    std::lock_guard lock(info->window->mutex);
    info->window->current_url = string_at(event.params, "url");
  }

  void on_window_open(const DevToolsEvent &event) {
    auto info = session_info(event.session_id);
    if (!info || !info->window) return;
    auto window = info->window;
    std::string url = string_at(event.params, "url");
    std::string features = join_features(event.params.value("windowFeatures", json::array()));
    post([window, url = std::move(url), features = std::move(features)] {
      if (window->options.on_new_window) window->options.on_new_window(url, features);
    });
  }

  // --- interception

  void on_request_paused(const DevToolsEvent &event) {
    const json &p = event.params;
    const std::string request_id = string_at(p, "requestId");
    const json &request = p.value("request", json::object());
    const std::string url = string_at(request, "url");
    const std::string method = string_at(request, "method");
    auto info = session_info(event.session_id);
    if (!info || !info->window) {
      send("Fetch.continueRequest", {{"requestId", request_id}}, event.session_id);
      return;
    }
    Route route = route_request(method, url, schemes);
    const bool top_level_document = info->kind == SessionInfo::Window &&
                                    string_at(p, "resourceType") == "Document" &&
                                    string_at(p, "frameId") == info->window->target_id;
    if (top_level_document && info->window->options.on_navigation) {
      auto window = info->window;
      post([this, self = shared_from_this(), window, event, route, url] {
        if (window->options.on_navigation(url) == NavigationDecision::Deny) {
          // Aborted keeps the current page (an error reason would show an error page).
          fail_request(event.session_id, string_at(event.params, "requestId"), "Aborted");
          return;
        }
        proceed(event, route, *window);
      });
      return;
    }
    proceed(event, route, *info->window);
  }

  void proceed(const DevToolsEvent &event, const Route &route, WindowState &window) {
    const json &p = event.params;
    const std::string request_id = string_at(p, "requestId");
    const json &request = p.value("request", json::object());
    switch (route.kind) {
      case Route::Continue:
        send("Fetch.continueRequest", {{"requestId", request_id}}, event.session_id,
             log_failure("continuing a request"));
        return;
      case Route::Fail:
        fail_request(event.session_id, request_id, "NameNotResolved");
        return;
      case Route::Serve:
        return serve(event, route, window);
      case Route::Invoke:
        return invoke(event, route, window);
    }
  }

  void serve(const DevToolsEvent &event, const Route &route, WindowState &window) {
    const json &request = event.params.value("request", json::object());
    SchemeRequest req;
    req.method = string_at(request, "method");
    req.url = string_at(request, "url");
    req.webview_label = window.label;
    if (auto headers = request.find("headers"); headers != request.end() && headers->is_object())
      for (auto it = headers->begin(); it != headers->end(); ++it)
        if (it->is_string()) req.headers.emplace_back(it.key(), it->get<std::string>());
    if (!request_body(request, req.body)) {
      fail_request(event.session_id, string_at(event.params, "requestId"), "Failed");
      return;
    }
    std::weak_ptr<ChromiumEngine> weak = weak_from_this();
    SchemeResponder responder(
        [weak, session = event.session_id,
         request_id = string_at(event.params, "requestId")](SchemeResponse response) {
          if (auto self = weak.lock())
            self->fulfill(session, request_id, response.status, response.headers,
                          response.body.data(), response.body.size());
        });
    post([this, self = shared_from_this(), scheme = route.scheme, req = std::move(req),
          responder]() mutable {
      if (BackendHost *h = host.load())
        h->deliver_scheme_request(scheme, std::move(req), responder);
    });
  }

  void invoke(const DevToolsEvent &event, const Route &route, WindowState &window) {
    const json &p = event.params;
    const std::string request_id = string_at(p, "requestId");
    const json &request = p.value("request", json::object());
    const std::string url = string_at(request, "url");
    const Headers json_headers = {{"Content-Type", "application/json; charset=utf-8"},
                                  {"Cache-Control", "no-store"}};
    auto answer_now = [&](int status, const std::string &text) {
      const std::string body = json(text).dump();
      fulfill(event.session_id, request_id, status, json_headers,
              reinterpret_cast<const std::uint8_t *>(body.data()), body.size());
    };

    auto origin_header = header_value(request.value("headers", json::object()), "Origin");
    const std::string url_origin = origin_of(url);
    // The channel is same-origin only: a cross-origin post is refused outright.
    if (origin_header && *origin_header != url_origin)
      return answer_now(403, "cross-origin IPC refused");

    InvokeCall call;
    call.command = route.command;
    call.window_label = window.label;
    call.webview_label = window.label;
    call.origin_header = origin_header;
    {
      std::lock_guard lock(mutex);
      auto session = frame_origins.find(event.session_id);
      if (session != frame_origins.end()) {
        auto frame = session->second.find(string_at(p, "frameId"));
        if (frame != session->second.end()) call.frame_origin = frame->second;
      }
    }
    if (call.frame_origin.empty()) call.frame_origin = origin_header.value_or(url_origin);
    {
      std::lock_guard lock(window.mutex);
      if (!window.current_url.empty()) call.current_url = window.current_url;
    }
    Bytes body;
    if (!request_body(request, body)) return answer_now(400, "unreadable IPC body");
    if (route.json_body) {
      json args = json::parse(body.begin(), body.end(), nullptr, false);
      if (args.is_discarded()) return answer_now(400, "IPC arguments are not JSON");
      call.body = std::move(args);
    } else {
      call.body = std::move(body);
    }
    std::weak_ptr<ChromiumEngine> weak = weak_from_this();
    call.responder = InvokeResponder(
        [weak, session = event.session_id, request_id, json_headers](InvokeAnswer answer) {
          if (auto self = weak.lock())
            self->fulfill(session, request_id, answer.ok ? 200 : 400, json_headers,
                          reinterpret_cast<const std::uint8_t *>(answer.json.data()),
                          answer.json.size());
        });
    post([this, self = shared_from_this(), call = std::move(call)]() mutable {
      if (BackendHost *h = host.load()) h->deliver_invoke(std::move(call));
    });
  }

  // --- sessions

  // A cross-site frame: start scripts for every frame, interception, nested frames. Sent
  // without waiting (on the event thread); the browser runs them in order before the frame.
  void configure_frame_session(const std::string &session, const WindowState &window) {
    send("Page.enable", json::object(), session);
    send("Network.setBypassServiceWorker", {{"bypass", true}}, session);
    send("Fetch.enable", {{"patterns", json::array({localhost_pattern()})}}, session,
         log_failure("intercepting a frame"));
    for (const InitScript &script : window.options.init_scripts)
      if (script.frames == ScriptFrames::AllFrames)
        send("Page.addScriptToEvaluateOnNewDocument", {{"source", script.source}}, session);
    send("Target.setAutoAttach",
         {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, session);
  }

  Status configure_window_session(const std::string &session, const WindowState &window) {
    std::vector<std::pair<std::string, json>> commands = {
        {"Page.enable", json::object()},
        {"Network.setBypassServiceWorker", {{"bypass", true}}},
        {"Fetch.enable", {{"patterns", json::array({localhost_pattern(), document_pattern()})}}},
        {"Page.addScriptToEvaluateOnNewDocument", {{"source", page_ipc_script()}}},
    };
    for (const InitScript &script : window.options.init_scripts) {
      const std::string source = script.frames == ScriptFrames::TopLevelOnly
                                     ? top_level_only(script.source)
                                     : script.source;
      commands.push_back({"Page.addScriptToEvaluateOnNewDocument", {{"source", source}}});
    }
    commands.push_back(
        {"Target.setAutoAttach",
         {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}});
    commands.push_back({"Runtime.runIfWaitingForDebugger", json::object()});
    for (auto &[method, params] : commands) {
      auto reply = call(method, std::move(params), session);
      if (!reply)
        return make_error("setting up window " + window.label + ": " + method + ": " +
                          reply.error());
    }
    return {};
  }

  Result<std::shared_ptr<WindowState>> create(const WindowOptions &options);
};

// --- windows

namespace {

class ChromiumWindow final : public WindowBackend {
 public:
  ChromiumWindow(std::weak_ptr<ChromiumEngine> backend, std::shared_ptr<WindowState> state)
      : backend_(std::move(backend)), state_(std::move(state)) {}

  const std::string &label() const override { return state_->label; }

  Status eval(const std::string &script) override {
    return command("Runtime.evaluate",
                   {{"expression", script}, {"awaitPromise", false}, {"returnByValue", false}});
  }
  Status navigate(const std::string &url) override {
    return command("Page.navigate", {{"url", url}});
  }
  Status reload() override { return command("Page.reload", json::object()); }
  Result<std::string> url() override {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return closed_error();
    if (state_->current_url.empty()) return make_error("the window has no URL yet");
    return state_->current_url;
  }
  Status focus() override {
    auto backend = live();
    if (!backend) return closed_error();
    backend->send("Target.activateTarget", {{"targetId", state_->target_id}}, {});
    std::weak_ptr<ChromiumEngine> weak = backend;
    backend->send(
        "Browser.getWindowForTarget", {{"targetId", state_->target_id}}, {},
        [weak](DevToolsReply reply) {
          auto self = weak.lock();
          if (!reply || !self || !reply->contains("windowId")) return;
          self->send("Browser.setWindowBounds",
                     {{"windowId", (*reply)["windowId"]}, {"bounds", {{"windowState", "normal"}}}},
                     {});
        });
    return {};
  }
  Status open_devtools() override {
    return make_error("developer tools cannot be opened in this web view");
  }
  Status close() override {
    auto backend = live();
    if (!backend) return closed_error();
    backend->send("Target.closeTarget", {{"targetId", state_->target_id}}, {});
    return {};
  }
  bool is_closed() const override {
    std::lock_guard lock(state_->mutex);
    return state_->closed || backend_.expired();
  }

 private:
  static Error closed_error() { return make_error("the window is closed"); }

  std::shared_ptr<ChromiumEngine> live() const {
    auto backend = backend_.lock();
    if (!backend || is_closed()) return nullptr;
    return backend;
  }

  Status command(std::string_view method, json params) {
    auto backend = live();
    if (!backend) return closed_error();
    backend->send(method, std::move(params), state_->session_id,
                  backend->log_failure(std::string(method) + " in window " + state_->label));
    return {};
  }

  std::weak_ptr<ChromiumEngine> backend_;
  std::shared_ptr<WindowState> state_;
};

}  // namespace

Result<std::shared_ptr<WindowState>> ChromiumEngine::create(const WindowOptions &opts) {
  auto state = std::make_shared<WindowState>();
  state->label = opts.label;
  state->options = opts;
  std::string target;
  {
    std::lock_guard lock(mutex);
    if (dead || stopping || !pipe()) return make_error("the browser is not running");
    if (windows.count(opts.label)) return make_error("a window labelled " + opts.label + " exists");
    windows[opts.label] = state;  // reserve the label
    had_window = true;
    target = std::exchange(spare_target, std::string());
  }
  auto unreserve = [&](Error error) -> Error {
    std::lock_guard lock(mutex);
    auto it = windows.find(opts.label);
    if (it != windows.end() && it->second == state) windows.erase(it);
    return error;
  };
  if (target.empty()) {
    auto created = call("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}});
    if (!created)
      return unreserve(make_error("cannot open window " + opts.label + ": " + created.error()));
    target = string_at(*created, "targetId");
  }
  std::string session;
  {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, kAttachTimeout, [&] { return dead || unclaimed_pages.count(target); });
    auto it = unclaimed_pages.find(target);
    if (it == unclaimed_pages.end()) {
      lock.unlock();
      return unreserve(make_error("window " + opts.label + " did not attach"));
    }
    session = it->second;
    unclaimed_pages.erase(it);
    state->target_id = target;
    state->session_id = session;
    sessions[session] = {SessionInfo::Window, state, target};
  }
  if (Status configured = configure_window_session(session, *state); !configured) {
    send("Target.closeTarget", {{"targetId", target}}, {});
    return unreserve(std::move(configured).take_error());
  }
  // The engine cannot keep a minimum size; the outer size is set, the minimum only kept.
  if (auto win = call("Browser.getWindowForTarget", {{"targetId", target}});
      win && win->contains("windowId")) {
    send("Browser.setWindowBounds",
         {{"windowId", (*win)["windowId"]},
          {"bounds", {{"width", opts.size.width}, {"height", opts.size.height}}}},
         {}, log_failure("sizing window " + opts.label));
  }
  if (!opts.url.empty())
    send("Page.navigate", {{"url", opts.url}}, session, log_failure("navigating " + opts.label));
  return state;
}

// --- the backend

ChromiumBackend::ChromiumBackend(ChromiumOptions options)
    : impl_(std::make_shared<ChromiumEngine>()) {
  impl_->options = std::move(options);
}

ChromiumBackend::~ChromiumBackend() {
  impl_->shutdown();
}

Status ChromiumBackend::start(BackendHost &host) {
  return impl_->start(host);
}

Result<std::shared_ptr<WindowBackend>> ChromiumBackend::create_window(
    const WindowOptions &options) {
  auto state = impl_->create(options);
  if (!state) return std::move(state).take_error();
  return std::shared_ptr<WindowBackend>(
      std::make_shared<ChromiumWindow>(impl_, std::move(state).value()));
}

void ChromiumBackend::shutdown() {
  impl_->shutdown();
}

pid_t ChromiumBackend::browser_pid() const {
  return impl_->process ? impl_->process->pid() : -1;
}

const std::filesystem::path &ChromiumBackend::profile_dir() const {
  return impl_->options.profile_dir;
}

Result<nlohmann::json> ChromiumBackend::devtools_call(std::string_view window_label,
                                                      std::string_view method,
                                                      nlohmann::json params,
                                                      std::chrono::milliseconds timeout) {
  std::string session;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->windows.find(std::string(window_label));
    if (it == impl_->windows.end())
      return make_error("no window labelled " + std::string(window_label));
    session = it->second->session_id;
  }
  return impl_->call(method, std::move(params), session, timeout);
}

Result<nlohmann::json> ChromiumBackend::evaluate(std::string_view window_label,
                                                 std::string_view expression,
                                                 std::chrono::milliseconds timeout) {
  auto reply = devtools_call(window_label, "Runtime.evaluate",
                             {{"expression", expression},
                              {"awaitPromise", true},
                              {"returnByValue", true},
                              {"userGesture", true}},
                             timeout);
  if (!reply) return reply;
  if (reply->contains("exceptionDetails")) {
    const json &details = (*reply)["exceptionDetails"];
    std::string text = details.contains("exception")
                           ? details["exception"].value("description", details.dump())
                           : details.value("text", details.dump());
    return make_error("the page threw: " + text);
  }
  return reply->value("result", json::object()).value("value", json());
}

Result<int> ChromiumBackend::page_target_count() {
  auto targets = impl_->call("Target.getTargets", json::object());
  if (!targets) return std::move(targets).take_error();
  int count = 0;
  for (const auto &t : targets->value("targetInfos", json::array()))
    if (t.value("type", "") == "page") ++count;
  return count;
}

}  // namespace quelt::framework::chromium
