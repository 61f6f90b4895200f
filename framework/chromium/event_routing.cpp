// The routing of the browser's events: each event goes to its handler, which updates the session
// table and the windows' page state and posts what concerns the application to the event loop.
#include <algorithm>

#include "base/log.hpp"
#include "framework/chromium/binding_road.hpp"
#include "framework/chromium/engine.hpp"
#include "framework/chromium/navigation_guard.hpp"
#include "framework/chromium/url_parts.hpp"

namespace quelt::framework::chromium {
namespace {

using nlohmann::json;
constexpr const char *kTarget = kLogTarget;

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
  if (m == "Page.frameDetached")
    return sessions_.frame_detached(event.session_id, string_at(event.params, "frameId"));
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
    if (type == "page" && string_at(info, "openerId").empty() && placeholder &&
        !windows_.stopping()) {
      sessions_.add_unclaimed_page(target, {session, string_at(info, "url")});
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
    sessions_.add(session, {SessionInfo::Frame, parent->window, target});
    configure_frame_session(session, *parent->window);
    resume();
  } else if (type == "worker") {
    sessions_.add(session, {SessionInfo::Worker, parent->window, target});
    configure_worker_session(session);
    resume();
  } else {
    resume();
  }
}

void ChromiumEngine::on_detached(const DevToolsEvent &event) {
  const std::string session = string_at(event.params, "sessionId");
  auto removed = sessions_.remove(session);
  if (!removed || removed->kind != SessionInfo::Window || !removed->window) return;
  std::shared_ptr<WindowState> window = std::move(removed->window);
  // A window's session also ends when the browser drops its DevTools connection or detaches
  // it; only a target that is gone is a closed window.
  bool lost = false;
  if (!windows_.stopping()) {
    auto target = call("Target.getTargetInfo", {{"targetId", window->target_id}});
    if (target.ok()) {
      lost = true;
    } else if (auto p = pipe(); !p || p->is_closed()) {
      // No answer: the end of the pipe tells (a browser ending after its last window closed).
      windows_.mark_unsettled(window->label);
      return;
    }
  }
  windows_.remove(window);
  {
    auto page = window->page.lock();
    if (page->closed && windows_.stopping()) return;
    page->closed = true;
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
      if (!h || windows_.stopping()) return;
      h->engine_failed(error);
      h->window_closed(label);
    });
    return;
  }
  post([this, self = shared_from_this(), label = window->label] {
    BackendHost *h = host.load();
    if (h && !windows_.stopping()) h->window_closed(label);
  });
}

void ChromiumEngine::on_frame_navigated(const DevToolsEvent &event) {
  const json &frame = object_at(event.params, "frame");
  const std::string id = string_at(frame, "id");
  std::string origin = string_at(frame, "securityOrigin");
  const std::string url = string_at(frame, "url") + string_at(frame, "urlFragment");
  if (origin.empty() || origin == "://") origin = origin_of(url);
  auto window = sessions_.frame_navigated(event.session_id, id, std::move(origin),
                                          !frame.contains("parentId"));
  if (!window) return;
  auto parts = split_url(url);
  const bool checked_by_fetch = parts && (parts->scheme == "http" || parts->scheme == "https");
  {
    auto page = window->page.lock();
    page->current_url = url;
    if (checked_by_fetch || !window->options.on_navigation) {
      page->last_allowed_url = url;
      return;
    }
    if (!page->passing_url.empty() && page->passing_url == url) {
      page->passing_url.clear();
      page->last_allowed_url = url;
      return;
    }
    // Navigations without a network request (blob:, about:, data:) never pass the request
    // check. Those the navigation guard could not cancel are checked once they have happened,
    // and a refused one is taken back to the last document that passed. Before the window's
    // first real document (its placeholder page) there is nothing to check or to go back to.
    if (page->last_allowed_url.empty()) return;
  }
  post([this, self = shared_from_this(), window, url] {
    {
      auto page = window->page.lock();
      if (page->closed || page->current_url != url) return;
    }
    if (window->options.on_navigation(url) == NavigationDecision::Allow) {
      window->page.lock()->last_allowed_url = url;
      return;
    }
    const std::string back = window->page.lock()->last_allowed_url;
    if (back == url) return;  // never loop on a page the check now refuses
    leave_refused_page(window, url, back, kRefusedPageHistoryAttempts);
  });
}

void ChromiumEngine::leave_refused_page(const std::shared_ptr<WindowState> &window,
                                        const std::string &url, const std::string &back,
                                        int attempts) {
  {
    auto page = window->page.lock();
    if (page->closed || page->current_url != url) return;  // already left
  }
  std::weak_ptr<ChromiumEngine> weak = weak_from_this();
  const std::string session = window->session_id;
  send("Page.getNavigationHistory", json::object(), session,
       [weak, window, session, url, back, attempts](DevToolsReply history) {
         auto self = weak.lock();
         if (!self) return;
         if (!history.ok() && attempts > 1) {
           // The page may be between two documents for a moment ("Not attached to an active
           // page"): ask again a little later.
           self->post_after(std::chrono::milliseconds(50), [self, window, url, back, attempts] {
             self->leave_refused_page(window, url, back, attempts - 1);
           });
           return;
         }
         if (history.ok()) {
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

void ChromiumEngine::on_navigated_within_document(const DevToolsEvent &event) {
  auto info = session_info(event.session_id);
  if (!info || info->kind != SessionInfo::Window ||
      string_at(event.params, "frameId") != info->window->target_id)
    return;
  info->window->page.lock()->current_url = string_at(event.params, "url");
}

void ChromiumEngine::on_guarded_navigation(const DevToolsEvent &event) {
  if (string_at(event.params, "name") != kNavigationGuardBinding) return;
  auto info = session_info(event.session_id);
  if (!info || info->kind != SessionInfo::Window || !info->window->options.on_navigation) return;
  auto window = info->window;
  std::string url = string_at(event.params, "payload");
  post([this, self = shared_from_this(), window, url = std::move(url)] {
    {
      auto page = window->page.lock();
      // The backend's own navigation to an allowed URL is not asked about twice.
      if (page->closed || (!page->passing_url.empty() && page->passing_url == url)) return;
    }
    if (window->options.on_navigation(url) == NavigationDecision::Deny) return;
    window->page.lock()->passing_url = url;
    send("Page.navigate", {{"url", url}}, window->session_id, [window](DevToolsReply reply) {
      if (reply.ok() && !reply->contains("errorText")) return;
      QLOG_DEBUG(kTarget, "making an allowed navigation failed");
      window->page.lock()->passing_url.clear();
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
  auto page = info->window->page.lock();
  auto &requests = page->foreign_requests;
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
  auto page = window.page.lock();
  const std::size_t before = page->foreign_requests.size();
  std::erase_if(page->foreign_requests, [&](const auto &r) { return r.first == url; });
  if (page->foreign_requests.size() != before) return true;
  // The browser names the document that started a navigation in its Referer (unless that
  // document asked it not to): a page navigating itself names its own origin.
  if (!referer || page->current_url.empty()) return false;
  const std::string current = origin_of(page->current_url);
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

}  // namespace quelt::framework::chromium
