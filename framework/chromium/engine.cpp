#include "framework/chromium/engine.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/steady_timer.hpp>
#include <cstdlib>

#include "base/async/runtime.hpp"
#include "base/log.hpp"
#include "framework/chromium/binding_road.hpp"
#include "framework/chromium/navigation_guard.hpp"
#include "framework/chromium/page_ipc_script.hpp"
#include "framework/chromium/url_parts.hpp"
#include "platform/dialogs.hpp"
#include "platform/x11_window.hpp"

namespace quelt::framework::chromium {
namespace {

using nlohmann::json;
constexpr const char *kTarget = kLogTarget;
constexpr std::chrono::seconds kAttachTimeout{15};

// Every *.localhost request is paused (and routed again on the parsed URL); top-level windows
// also pause every document request so that navigations can be checked.
json localhost_pattern() {
  return {{"urlPattern", "*://*.localhost*"}, {"requestStage", "Request"}};
}
json document_pattern() {
  return {{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}};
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

}  // namespace

std::string string_at(const json &j, const char *key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const json &object_at(const json &j, const char *key) {
  static const json empty = json::object();
  auto it = j.find(key);
  return it != j.end() && it->is_object() ? *it : empty;
}

std::shared_ptr<DevToolsPipe> ChromiumEngine::pipe() {
  std::lock_guard lock(pipe_mutex);
  return pipe_;
}

DevToolsReply ChromiumEngine::call(std::string_view method, json params, std::string_view session,
                                   std::chrono::milliseconds timeout) {
  auto p = pipe();
  if (!p) return make_error("the browser is not running");
  return p->call(method, std::move(params), session, timeout);
}

void ChromiumEngine::post(std::function<void()> fn) {
  if (BackendHost *h = host.load()) h->runtime().post(std::move(fn));
}

void ChromiumEngine::send(std::string_view method, json params, std::string_view session,
                          ReplyCallback on_reply) {
  if (auto p = pipe()) {
    p->send(method, std::move(params), session, std::move(on_reply));
  } else if (on_reply) {
    on_reply(make_error("the browser is not running"));
  }
}

ReplyCallback ChromiumEngine::log_failure(std::string what) {
  return [what = std::move(what)](DevToolsReply reply) {
    if (!reply.ok()) QLOG_DEBUG(kTarget, "{} failed: {}", what, reply.error());
  };
}

std::optional<SessionInfo> ChromiumEngine::session_info(const std::string &session) {
  std::lock_guard lock(mutex);
  auto it = sessions.find(session);
  if (it == sessions.end()) return std::nullopt;
  return it->second;
}

Status ChromiumEngine::start(BackendHost &the_host) {
  schemes = the_host.scheme_names();
  icon = the_host.default_window_icon();
  host = &the_host;
  Status started = launch();
  if (!started) {
    shutdown();  // nothing may reach the host of an application that was never built
    return started;
  }
  return {};
}

Status ChromiumEngine::launch() {
  BrowserOptions browser;
  browser.executable = options.executable;
  browser.profile_dir = options.profile_dir;
  browser.headless = options.headless.value_or(platform::desktop_is_headless());
  browser.no_sandbox = ::geteuid() == 0;
  browser.language = options.language;
  browser.extra_arguments = options.extra_arguments;
  // Under a display the first window is an app window; it accepts no about: page.
  if (!browser.headless) browser.first_url = std::string(kPlaceholderPrefix) + "0</title>";
  auto started = BrowserProcess::start(browser);
  if (!started) return std::move(started).take_error();
  process = std::move(started).value();
  headless = browser.headless;
  QLOG_INFO(kTarget, "browser process started (pid {}, {})", process->pid(),
            browser.headless ? "headless" : "window");

  // Bulk bodies take the loopback listener; without it they stay on the binding road.
  if (auto road = BulkRoad::start())
    bulk = std::move(road).value();
  else
    QLOG_WARN(kTarget, "bulk bodies take the DevTools pipe: {}", road.error());

  std::weak_ptr<ChromiumEngine> weak = weak_from_this();
  DevToolsPipe::Handlers handlers;
  handlers.on_event = [weak](DevToolsEvent event) {
    if (auto self = weak.lock()) self->on_event(std::move(event));
  };
  handlers.on_closed = [weak](const std::string &reason) {
    if (auto self = weak.lock()) self->on_closed(reason);
  };
  handlers.on_skipped = [weak](const SkippedMessage &message) {
    if (auto self = weak.lock()) self->on_message_skipped(message);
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

void ChromiumEngine::shutdown() {
  std::vector<std::shared_ptr<WindowState>> open;
  // The icon keeper's connection to the display ends with the browser: the engine may be kept
  // alive longer (by a task still holding it), past the display's own end.
  std::unique_ptr<platform::X11IconKeeper> keeper;
  {
    std::lock_guard lock(mutex);
    if (stopping) return;
    stopping = true;
    for (auto &[label, w] : windows) open.push_back(w);
    windows.clear();
    keeper = std::move(icon_keeper);
  }
  keeper.reset();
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
  if (bulk) bulk->stop();
  host = nullptr;
  if (options.remove_profile_on_shutdown && !options.profile_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(options.profile_dir, ec);
  }
}

void ChromiumEngine::on_closed(const std::string &reason) {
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
    // Tile views end with the browser without telling the host.
    for (auto &w : open)
      if (w->tile) {
        std::lock_guard wl(w->mutex);
        w->closed = true;
      }
    std::erase_if(open, [](const auto &w) { return w->tile; });
    // A browser with a window on screen ends by itself when its last window is closed (the
    // pipe may end before the shell hears that the window has gone).
    bool only_unsettled = !headless;
    for (auto &w : open)
      if (std::find(unsettled_windows.begin(), unsettled_windows.end(), w->label) ==
          unsettled_windows.end())
        only_unsettled = false;
    normal_end = had_window && (open.empty() || only_unsettled);
  }
  if (normal_end) {
    QLOG_INFO(kTarget, "the browser ended after its last window closed");
    if (!open.empty())
      post([this, self = shared_from_this(), open] {
        if (BackendHost *h = host.load())
          for (auto &w : open) h->window_closed(w->label);
      });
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

void ChromiumEngine::on_event(DevToolsEvent event) {
  const std::string &m = event.method;
  if (m == "Fetch.requestPaused") return on_request_paused(event);
  if (m == "Runtime.bindingCalled") {
    // The invoke channel's binding and the navigation guard's: each takes only its own name.
    on_binding_called(event);
    on_guarded_navigation(event);
    return;
  }
  if (m.rfind("Runtime.executionContext", 0) == 0) return on_context_event(event);
  if (m == "Target.attachedToTarget") return on_attached(event);
  if (m == "Target.detachedFromTarget") return on_detached(event);
  if (m == "Page.frameNavigated") {
    on_frame_navigated(event);
    return on_tile_page_event(event);
  }
  if (m == "Page.navigatedWithinDocument") return on_navigated_within_document(event);
  if (m == "Page.frameDetached") {
    std::lock_guard lock(mutex);
    auto it = frame_origins.find(event.session_id);
    if (it != frame_origins.end()) it->second.erase(string_at(event.params, "frameId"));
    return;
  }
  if (m == "Page.windowOpen") return on_window_open(event);
  if (m == "Page.frameRequestedNavigation") on_frame_requested_navigation(event);
  if (m == "Page.frameStartedLoading" || m == "Page.loadEventFired" ||
      m == "Page.frameRequestedNavigation")
    return on_tile_page_event(event);
  if (m == "Inspector.targetCrashed") {
    auto info = session_info(event.session_id);
    QLOG_ERROR(kTarget, "the page of window {} crashed",
               info && info->window ? info->window->label : std::string("?"));
  }
}

void ChromiumEngine::on_attached(const DevToolsEvent &event) {
  const json &info = object_at(event.params, "targetInfo");
  const std::string session = string_at(event.params, "sessionId");
  const std::string target = string_at(info, "targetId");
  const std::string type = string_at(info, "type");
  const bool waiting = event.params.value("waitingForDebugger", false);
  auto resume = [&] {
    if (waiting) send("Runtime.runIfWaitingForDebugger", json::object(), session);
  };

  if (event.session_id.empty()) {  // attached by the browser session
    // The backend's own pages start on a placeholder (about:blank, or a data: page under a
    // display); any other page without an opener was opened by the browser or the user (a new
    // browser window from the keyboard) and is closed like a popup.
    const std::string url = string_at(info, "url");
    const bool placeholder =
        url == "about:blank" || url.rfind(std::string(kPlaceholderPrefix), 0) == 0;
    if (type == "page" && string_at(info, "openerId").empty() && placeholder && !stopping) {
      std::lock_guard lock(mutex);
      unclaimed_pages[target] = {session, string_at(info, "url")};
      cv.notify_all();
      return;  // create_window sets it up and lets it run
    }
    if (type == "page") {
      // A popup of a page: the new-window handler heard of it through Page.windowOpen. It
      // must run before it is closed, or the opener's window.open() never returns.
      QLOG_DEBUG(kTarget, "closing a page the shell did not open ({})", url);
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
    // A worker's requests are the window's too: intercepted, and never answered by a service
    // worker in place of the shell.
    send("Network.setBypassServiceWorker", {{"bypass", true}}, session,
         log_failure("bypassing service workers for a worker"));
    send("Fetch.enable", {{"patterns", json::array({localhost_pattern()})}}, session,
         log_failure("intercepting a worker"));
    resume();
  } else {
    resume();
  }
}

void ChromiumEngine::on_detached(const DevToolsEvent &event) {
  const std::string session = string_at(event.params, "sessionId");
  std::shared_ptr<WindowState> window;
  {
    std::lock_guard lock(mutex);
    auto it = sessions.find(session);
    frame_origins.erase(session);
    contexts.erase(session);
    if (it == sessions.end()) return;
    if (it->second.kind == SessionInfo::Window) window = it->second.window;
    sessions.erase(it);
  }
  if (!window) return;
  // A window's session also ends when the browser drops its DevTools connection or detaches
  // it; only a target that is gone is a closed window.
  bool lost = false;
  if (!stopping) {
    auto target = call("Target.getTargetInfo", {{"targetId", window->target_id}});
    if (target.ok()) {
      lost = true;
    } else if (auto p = pipe(); !p || p->is_closed()) {
      // No answer: the end of the pipe tells (a browser ending after its last window closed).
      std::lock_guard lock(mutex);
      unsettled_windows.push_back(window->label);
      return;
    }
  }
  {
    std::lock_guard lock(mutex);
    auto w = windows.find(window->label);
    if (w != windows.end() && w->second == window) windows.erase(w);
  }
  {
    std::lock_guard lock(window->mutex);
    if (window->closed && stopping) return;
    window->closed = true;
  }
  if (window->tile) {
    // A tile view that has gone is only closed; its owner finds it closed.
    if (lost) send("Target.closeTarget", {{"targetId", window->target_id}}, {});
    return;
  }
  if (lost) {
    const std::string error =
        "the DevTools session of window " + window->label + " was lost while its page is open";
    QLOG_ERROR(kTarget, "{}", error);
    post([this, self = shared_from_this(), label = window->label, error] {
      BackendHost *h = host.load();
      if (!h || stopping) return;
      h->engine_failed(error);
      h->window_closed(label);
    });
    return;
  }
  post([this, self = shared_from_this(), label = window->label] {
    BackendHost *h = host.load();
    if (h && !stopping) h->window_closed(label);
  });
}

void ChromiumEngine::on_frame_navigated(const DevToolsEvent &event) {
  const json &frame = object_at(event.params, "frame");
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
  {
    std::lock_guard lock(window->mutex);
    if (!window->passing_url.empty() && window->passing_url == url) {
      window->passing_url.clear();
      window->last_allowed_url = url;
      return;
    }
  }
  // Navigations without a network request (blob:, about:, data:) never pass the request
  // check. Those the navigation guard could not cancel are checked once they have happened,
  // and a refused one is taken back to the last document that passed. Before the window's first
  // real document (its placeholder page) there is nothing to check or to go back to.
  {
    std::lock_guard lock(window->mutex);
    if (window->last_allowed_url.empty()) return;
  }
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
      back = window->last_allowed_url;
    }
    if (back == url) return;  // never loop on a page the check now refuses
    leave_refused_page(window, url, back, kRefusedPageHistoryAttempts);
  });
}

void ChromiumEngine::leave_refused_page(const std::shared_ptr<WindowState> &window,
                                        const std::string &url, const std::string &back,
                                        int attempts) {
  {
    std::lock_guard lock(window->mutex);
    if (window->closed || window->current_url != url) return;  // already left
  }
  std::weak_ptr<ChromiumEngine> weak = weak_from_this();
  const std::string session = window->session_id;
  send("Page.getNavigationHistory", json::object(), session,
       [weak, window, session, url, back, attempts](DevToolsReply history) {
         auto self = weak.lock();
         if (!self) return;
         if (!history && attempts > 1) {
           // The page may be between two documents for a moment ("Not attached to an active
           // page"): ask again a little later.
           self->post_after(std::chrono::milliseconds(50), [self, window, url, back, attempts] {
             self->leave_refused_page(window, url, back, attempts - 1);
           });
           return;
         }
         if (history) {
           const json &entries = (*history).value("entries", json::array());
           const int current = (*history).value("currentIndex", -1);
           if (entries.is_array() && current >= 0 && current < static_cast<int>(entries.size())) {
             // A second check of the same navigation finds the page already left.
             if (string_at(entries[current], "url") != url) return;
             if (current >= 1 && string_at(entries[current - 1], "url") == back &&
                 entries[current - 1].contains("id")) {
               self->send("Page.navigateToHistoryEntry", {{"entryId", entries[current - 1]["id"]}},
                          session, self->log_failure("leaving a refused page"));
               return;
             }
           }
         }
         self->send("Page.navigate", {{"url", back}}, session,
                    self->log_failure("leaving a refused page"));
       });
}

void ChromiumEngine::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  BackendHost *h = host.load();
  if (!h) return;
  auto timer = std::make_shared<asio::steady_timer>(h->runtime().loop(), delay);
  timer->async_wait([timer, fn = std::move(fn)](const asio::error_code &ec) {
    if (!ec) fn();
  });
}

void ChromiumEngine::on_navigated_within_document(const DevToolsEvent &event) {
  auto info = session_info(event.session_id);
  if (!info || info->kind != SessionInfo::Window ||
      string_at(event.params, "frameId") != info->window->target_id)
    return;
  std::lock_guard lock(info->window->mutex);
  info->window->current_url = string_at(event.params, "url");
}

void ChromiumEngine::on_guarded_navigation(const DevToolsEvent &event) {
  if (string_at(event.params, "name") != kNavigationGuardBinding) return;
  auto info = session_info(event.session_id);
  if (!info || info->kind != SessionInfo::Window || !info->window->options.on_navigation) return;
  auto window = info->window;
  std::string url = string_at(event.params, "payload");
  post([this, self = shared_from_this(), window, url = std::move(url)] {
    {
      std::lock_guard lock(window->mutex);
      // The backend's own navigation to an allowed URL is not asked about twice.
      if (window->closed || (!window->passing_url.empty() && window->passing_url == url)) return;
    }
    if (window->options.on_navigation(url) == NavigationDecision::Deny) return;
    {
      std::lock_guard lock(window->mutex);
      window->passing_url = url;
    }
    send("Page.navigate", {{"url", url}}, window->session_id, [window](DevToolsReply reply) {
      if (reply.ok() && !reply->contains("errorText")) return;
      QLOG_DEBUG(kTarget, "making an allowed navigation failed");
      std::lock_guard lock(window->mutex);
      window->passing_url.clear();
    });
  });
}

void ChromiumEngine::on_frame_requested_navigation(const DevToolsEvent &event) {
  // A frame's request reaches the browser in the session of the frame that asks; a cross-site
  // frame has a session of its own, so a request in such a session for the window's top-level
  // frame was made by a document of another origin than the window's.
  auto info = session_info(event.session_id);
  if (!info || info->kind != SessionInfo::Frame || !info->window || info->window->tile) return;
  const json &p = event.params;
  if (string_at(p, "frameId") != info->window->target_id ||
      string_at(p, "disposition") != "currentTab")
    return;
  std::string url = string_at(p, "url");
  url = url.substr(0, url.find('#'));
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(info->window->mutex);
  auto &requests = info->window->foreign_requests;
  // A request whose navigation never came (the browser refused it, or it stayed within the
  // document) is forgotten after a while; a frame cannot pile them up.
  std::erase_if(requests, [&](const auto &r) { return now - r.second > kForeignRequestLife; });
  if (requests.size() >= kMaxForeignRequests) requests.erase(requests.begin());
  requests.emplace_back(std::move(url), now);
}

bool ChromiumEngine::started_by_other_origin(WindowState &window, const json &request) {
  std::string url = string_at(request, "url");
  url = url.substr(0, url.find('#'));
  const auto referer = header_value(object_at(request, "headers"), "Referer");
  std::lock_guard lock(window.mutex);
  const std::size_t before = window.foreign_requests.size();
  std::erase_if(window.foreign_requests, [&](const auto &r) { return r.first == url; });
  if (window.foreign_requests.size() != before) return true;
  // The browser names the document that started a navigation in its Referer (unless that
  // document asked it not to): a page navigating itself names its own origin.
  if (!referer || window.current_url.empty()) return false;
  const std::string current = origin_of(window.current_url);
  return current != "null" && origin_of(*referer) != current;
}

void ChromiumEngine::on_window_open(const DevToolsEvent &event) {
  auto info = session_info(event.session_id);
  if (!info || !info->window) return;
  auto window = info->window;
  std::string url = string_at(event.params, "url");
  std::string features = join_features(event.params.value("windowFeatures", json::array()));
  post([window, url = std::move(url), features = std::move(features)] {
    if (window->options.on_new_window) window->options.on_new_window(url, features);
  });
}

void ChromiumEngine::configure_frame_session(const std::string &session,
                                             const WindowState &window) {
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

Status ChromiumEngine::configure_window_session(const std::string &session,
                                                const WindowState &window) {
  SetupCommands commands = {
      {"Page.enable", json::object()},
      {"Network.setBypassServiceWorker", {{"bypass", true}}},
      {"Fetch.enable", {{"patterns", json::array({localhost_pattern(), document_pattern()})}}},
      // The binding road of the invoke channel: the binding in every document of the window
      // and the execution contexts that tell who calls it.
      {"Runtime.addBinding", {{"name", kIpcBindingName}}},
      {"Runtime.enable", json::object()},
      {"Page.addScriptToEvaluateOnNewDocument",
       {{"source", page_ipc_script(window.label == kBulkWindow ? bulk.get() : nullptr)}}},
  };
  if (window.label == kBulkWindow && bulk) {
    // The browser asks the user before a page reaches a loopback address; the main page may
    // reach the bulk road without asking (no other origin may). Without it the page falls back
    // to the binding road.
    auto granted = call("Browser.setPermission", {{"permission", {{"name", "loopback-network"}}},
                                                  {"setting", "granted"},
                                                  {"origin", origin_of(window.options.url)}});
    if (!granted)
      QLOG_WARN(kTarget, "the main page cannot reach the bulk road: {}", granted.error());
  }
  SetupCommands start_scripts;
  for (const InitScript &script : window.options.init_scripts) {
    const std::string source =
        script.frames == ScriptFrames::TopLevelOnly ? top_level_only(script.source) : script.source;
    start_scripts.push_back({"Page.addScriptToEvaluateOnNewDocument", {{"source", source}}});
  }
  return run_page_setup(session, "window " + window.label, window, std::move(commands),
                        start_scripts);
}

Status ChromiumEngine::run_page_setup(const std::string &session, const std::string &what,
                                      const WindowState &page, SetupCommands commands,
                                      const SetupCommands &before_start) {
  if (page.options.on_navigation) {
    // Runtime events (enabled before) carry the guard's reports (Runtime.bindingCalled).
    commands.push_back(
        {"Runtime.addBinding",
         {{"name", kNavigationGuardBinding}, {"executionContextName", kNavigationGuardWorld}}});
    commands.push_back(
        {"Page.addScriptToEvaluateOnNewDocument",
         {{"source", navigation_guard_script()}, {"worldName", kNavigationGuardWorld}}});
  }
  commands.insert(commands.end(), before_start.begin(), before_start.end());
  commands.push_back({"Target.setAutoAttach",
                      {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}});
  commands.push_back({"Runtime.runIfWaitingForDebugger", json::object()});
  for (auto &[method, params] : commands) {
    auto reply = call(method, std::move(params), session);
    if (!reply) return make_error("setting up " + what + ": " + method + ": " + reply.error());
  }
  return {};
}

// The browser sets a window's outer size; the frame around the page (outer minus inner size,
// measured on the settled placeholder page) is added, so that the page gets the inner size
// asked for. Not being resizable and staying on top cannot be asked of this engine over its
// pipe: under a display they become the window manager's hints, set once the size is in place.
// A centred window is then placed in the middle of the screen's work area.
void ChromiumEngine::place_new_window(const WindowState &state) {
  const Size size = state.options.size;
  const bool sized = size.width > 0 && size.height > 0;
  auto win = call("Browser.getWindowForTarget", {{"targetId", state.target_id}});
  if (!win || !win->contains("windowId")) return;
  int dw = 0, dh = 0;
  std::optional<std::array<int, 4>> area;  // left, top, width, height
  auto frame = call("Runtime.evaluate",
                    {{"expression",
                      "[outerWidth - innerWidth, outerHeight - innerHeight, screen.availLeft || 0, "
                      "screen.availTop || 0, screen.availWidth, screen.availHeight]"},
                     {"returnByValue", true}},
                    state.session_id);
  if (frame) {
    const json value = frame->value("result", json::object()).value("value", json());
    const bool numbers = value.is_array() && value.size() == 6 &&
                         std::all_of(value.begin(), value.end(),
                                     [](const json &v) { return v.is_number_integer(); });
    if (numbers && value[0].get<int>() >= 0 && value[1].get<int>() >= 0 &&
        value[0].get<int>() < 400 && value[1].get<int>() < 400) {
      dw = value[0].get<int>();
      dh = value[1].get<int>();
    }
    if (numbers && value[4].get<int>() > 0 && value[5].get<int>() > 0)
      area = std::array<int, 4>{value[2].get<int>(), value[3].get<int>(), value[4].get<int>(),
                                value[5].get<int>()};
  }
  const int width = size.width + dw, height = size.height + dh;
  if (sized)
    (void)call("Browser.setWindowBounds",
               {{"windowId", (*win)["windowId"]},
                {"bounds", {{"windowState", "normal"}, {"width", width}, {"height", height}}}});
  // The window manager's hints come after the size: once minimum = maximum is set, it refuses
  // any other size, the one asked for just now included.
  if (state.x11_window != 0) {
    if (!state.options.resizable)
      if (Status fixed = sized ? platform::x11_set_fixed_size(state.x11_window, width, height)
                               : platform::x11_set_fixed_size(state.x11_window);
          !fixed)
        QLOG_WARN(kTarget, "window {}: not resizable failed: {}", state.label, fixed.error());
    if (state.options.always_on_top)
      if (Status above = platform::x11_set_keep_above(state.x11_window, true); !above)
        QLOG_WARN(kTarget, "window {}: always on top failed: {}", state.label, above.error());
  }
  if (sized && state.options.centered && area)
    (void)call("Browser.setWindowBounds",
               {{"windowId", (*win)["windowId"]},
                {"bounds",
                 {{"left", (*area)[0] + std::max(0, ((*area)[2] - width) / 2)},
                  {"top", (*area)[1] + std::max(0, ((*area)[3] - height) / 2)}}}});
}

void ChromiumEngine::restore_window(const std::string &target) {
  std::weak_ptr<ChromiumEngine> weak = weak_from_this();
  send("Browser.getWindowForTarget", {{"targetId", target}}, {}, [weak](DevToolsReply reply) {
    auto self = weak.lock();
    if (!reply || !self || !reply->contains("windowId")) return;
    self->send("Browser.setWindowBounds",
               {{"windowId", (*reply)["windowId"]}, {"bounds", {{"windowState", "normal"}}}}, {});
  });
}

Result<std::string> ChromiumEngine::new_page_target(const std::string &label) {
  if (!headless) {
    // Under a display only a second start of the browser gives another app-style window (no
    // tabs, no address bar); the page is told apart by a mark in its placeholder page.
    std::string url;
    {
      std::lock_guard lock(mutex);
      url = std::string(kPlaceholderPrefix) + std::to_string(++window_requests) + "</title>";
    }
    BrowserOptions browser;
    browser.executable = options.executable;
    browser.profile_dir = options.profile_dir;
    browser.no_sandbox = ::geteuid() == 0;
    browser.language = options.language;
    if (Status asked = open_app_window(browser, url); asked) {
      std::unique_lock lock(mutex);
      std::string found;
      cv.wait_for(lock, kAttachTimeout, [&] {
        for (auto &[target, page] : unclaimed_pages)
          if (page.url == url) found = target;
        return dead || !found.empty();
      });
      if (!found.empty()) return found;
      QLOG_WARN(kTarget, "no app window appeared for {}; opening an ordinary one", label);
    } else {
      QLOG_WARN(kTarget, "{}; opening an ordinary window for {}", asked.error(), label);
    }
  }
  auto created = call("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}});
  if (!created) return make_error("cannot open window " + label + ": " + created.error());
  return string_at(*created, "targetId");
}

Result<std::shared_ptr<WindowState>> ChromiumEngine::claim_page(
    std::shared_ptr<WindowState> state) {
  const std::string label = state->label;
  std::string target;
  {
    std::lock_guard lock(mutex);
    if (dead || stopping || !pipe()) return make_error("the browser is not running");
    if (windows.count(label)) return make_error("a window labelled " + label + " exists");
    windows[label] = state;  // reserve the label
    if (!state->tile) {
      had_window = true;
      target = std::exchange(spare_target, std::string());
    }
  }
  auto unreserve = [&](Error error) -> Error {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it != windows.end() && it->second == state) windows.erase(it);
    return error;
  };
  if (target.empty()) {
    auto created = new_page_target(label);
    if (!created) return unreserve(std::move(created).take_error());
    target = std::move(created).value();
  }
  std::string session, placeholder;
  {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, kAttachTimeout, [&] { return dead || unclaimed_pages.count(target); });
    auto it = unclaimed_pages.find(target);
    if (it == unclaimed_pages.end()) {
      lock.unlock();
      return unreserve(make_error("window " + label + " did not attach"));
    }
    session = it->second.session_id;
    placeholder = it->second.url;
    unclaimed_pages.erase(it);
    state->target_id = target;
    state->session_id = session;
    sessions[session] = {SessionInfo::Window, state, target};
  }
  Status configured = state->tile ? configure_tile_session(session, *state)
                                  : configure_window_session(session, *state);
  if (!configured) {
    send("Target.closeTarget", {{"targetId", target}}, {});
    return unreserve(std::move(configured).take_error());
  }
  if (!headless) find_x11_window(*state, placeholder);
  return state;
}

void ChromiumEngine::find_x11_window(WindowState &state, const std::string &placeholder_url) {
  const std::string prefix(kPlaceholderPrefix);
  if (placeholder_url.rfind(prefix, 0) != 0) return;
  // "data:text/html,<title>quelt-window-N</title>" is shown as "quelt-window-N".
  std::string title = "quelt-window-" + placeholder_url.substr(prefix.size());
  title = title.substr(0, title.find("</title>"));
  auto found = platform::x11_find_window(title, std::chrono::seconds(10));
  if (!found) {
    QLOG_WARN(kTarget, "window {}: its X11 window was not found ({})", state.label, found.error());
    return;
  }
  state.x11_window = *found;
  if (icon) {
    std::lock_guard lock(mutex);
    if (stopping) return;
    if (!icon_keeper)
      icon_keeper =
          std::make_unique<platform::X11IconKeeper>(icon->rgba, icon->width, icon->height);
    icon_keeper->add(*found);
  }
}

std::pair<int, int> ChromiumEngine::frame_size(const std::string &session) {
  auto frame = call("Runtime.evaluate",
                    {{"expression", "[outerWidth - innerWidth, outerHeight - innerHeight]"},
                     {"returnByValue", true}},
                    session);
  if (!frame) return {0, 0};
  const json value = frame->value("result", json::object()).value("value", json());
  if (value.is_array() && value.size() == 2 && value[0].is_number_integer() &&
      value[1].is_number_integer() && value[0].get<int>() >= 0 && value[1].get<int>() >= 0 &&
      value[0].get<int>() < 400 && value[1].get<int>() < 400)
    return {value[0].get<int>(), value[1].get<int>()};
  return {0, 0};
}

Result<std::shared_ptr<WindowState>> ChromiumEngine::create(const WindowOptions &opts) {
  auto state = std::make_shared<WindowState>();
  state->label = opts.label;
  state->options = opts;
  state->title = opts.title;
  auto claimed = claim_page(state);
  if (!claimed) return claimed;
  place_new_window(*state);
  if (!opts.url.empty())
    send("Page.navigate", {{"url", opts.url}}, state->session_id,
         log_failure("navigating " + opts.label));
  return state;
}

}  // namespace quelt::framework::chromium
