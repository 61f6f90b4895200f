/*
 * Parks each attached page under its target id, wakes the threads that wait for it, and on a claim
 * moves it from the waiting pages to the sessions in one locked step. Waiting by URL or for the
 * first page leaves it parked, so a claim with the returned target has to follow. Lookups hand out
 * copies made under the lock, so callers hold no reference into the maps. Origins and contexts are
 * keyed by session id alone and can be recorded for an id that has no session entry.
 */
#include "framework/chromium/session_table.hpp"

#include <utility>

namespace quelt::framework::chromium {

void SessionTable::add_unclaimed_page(const std::string &target, UnclaimedPage page) {
  // The lock is a temporary that is gone at the end of this statement, so a waiter woken by the
  // next one can take it at once. A second page under the same target replaces the first.
  tables_.lock()->unclaimed_pages[target] = std::move(page);
  changed_.notify_all();
}

std::optional<std::string> SessionTable::wait_any_page(std::chrono::milliseconds timeout) {
  auto tables = tables_.lock();
  tables.wait_for(changed_, timeout, [](const Tables &t) { return !t.unclaimed_pages.empty(); });
  if (tables->unclaimed_pages.empty()) return std::nullopt;
  return tables->unclaimed_pages.begin()->first;
}

std::optional<std::string> SessionTable::wait_page_at(const std::string &url,
                                                      std::chrono::milliseconds timeout) {
  std::string found;
  auto tables = tables_.lock();
  // The predicate is checked before the first sleep too, so a page that attached before this call
  // is found without waiting. A matching page still parked when the browser has ended is returned
  // as well.
  tables.wait_for(changed_, timeout, [&](const Tables &t) {
    for (const auto &[target, page] : t.unclaimed_pages)
      if (page.url == url) found = target;
    return t.ended || !found.empty();
  });
  if (found.empty()) return std::nullopt;
  return found;
}

std::optional<std::string> SessionTable::claim_page(const std::string &target,
                                                    const std::shared_ptr<WindowState> &window,
                                                    std::chrono::milliseconds timeout) {
  auto tables = tables_.lock();
  tables.wait_for(changed_, timeout,
                  [&](const Tables &t) { return t.ended || t.unclaimed_pages.count(target); });
  auto it = tables->unclaimed_pages.find(target);
  // This lookup decides, not the reason the wait stopped: after a timeout or the browser's end
  // without the page, `window` is left untouched.
  if (it == tables->unclaimed_pages.end()) return std::nullopt;
  UnclaimedPage page = std::move(it->second);
  tables->unclaimed_pages.erase(it);
  // The ids are set before the session is recorded and under the same lock, so whoever gets the
  // window through find() sees them filled in.
  window->target_id = target;
  window->session_id = page.session_id;
  tables->sessions[page.session_id] = {SessionInfo::Window, window, target};
  return std::move(page.url);
}

std::optional<SessionInfo> SessionTable::find(const std::string &session) const {
  auto tables = tables_.lock();
  auto it = tables->sessions.find(session);
  if (it == tables->sessions.end()) return std::nullopt;
  return it->second;
}

void SessionTable::add(const std::string &session, SessionInfo info) {
  tables_.lock()->sessions[session] = std::move(info);
}

std::optional<SessionInfo> SessionTable::remove(const std::string &session) {
  auto tables = tables_.lock();
  // Done before the session is looked up, because origins and contexts can exist for an id without
  // a session entry.
  tables->frame_origins.erase(session);
  tables->contexts.erase(session);
  auto it = tables->sessions.find(session);
  if (it == tables->sessions.end()) return std::nullopt;
  SessionInfo info = std::move(it->second);
  tables->sessions.erase(it);
  return info;
}

void SessionTable::end() {
  {
    // The flag changes under the lock, so a waiter cannot test its predicate and fall asleep
    // between the change and the notification. The block releases the lock before the waiters
    // wake.
    auto tables = tables_.lock();
    tables->ended = true;
    tables->sessions.clear();
  }
  changed_.notify_all();
}

bool SessionTable::ended() const {
  return tables_.lock()->ended;
}

std::shared_ptr<WindowState> SessionTable::frame_navigated(const std::string &session,
                                                           const std::string &frame,
                                                           std::string origin, bool top_level) {
  auto tables = tables_.lock();
  // Recorded for child frames and for other kinds of session as well; the checks below decide just
  // whether a window is returned.
  tables->frame_origins[session][frame] = std::move(origin);
  auto it = tables->sessions.find(session);
  if (it == tables->sessions.end() || it->second.kind != SessionInfo::Window || !top_level)
    return nullptr;
  return it->second.window;
}

void SessionTable::frame_detached(const std::string &session, const std::string &frame) {
  auto tables = tables_.lock();
  auto it = tables->frame_origins.find(session);
  if (it != tables->frame_origins.end()) it->second.erase(frame);
}

std::string SessionTable::frame_origin(const std::string &session, const std::string &frame) const {
  auto tables = tables_.lock();
  auto in_session = tables->frame_origins.find(session);
  if (in_session == tables->frame_origins.end()) return {};
  auto it = in_session->second.find(frame);
  return it == in_session->second.end() ? std::string() : it->second;
}

void SessionTable::context_created(const std::string &session, std::int64_t id,
                                   ContextInfo context) {
  tables_.lock()->contexts[session][id] = std::move(context);
}

void SessionTable::contexts_destroyed(const std::string &session,
                                      std::optional<std::int64_t> only) {
  auto tables = tables_.lock();
  auto it = tables->contexts.find(session);
  if (it == tables->contexts.end()) return;
  // Without an id the session's whole map goes; an id that is not known changes nothing.
  if (only)
    it->second.erase(*only);
  else
    tables->contexts.erase(it);
}

std::optional<ContextInfo> SessionTable::context(const std::string &session,
                                                 std::int64_t id) const {
  auto tables = tables_.lock();
  auto in_session = tables->contexts.find(session);
  if (in_session == tables->contexts.end()) return std::nullopt;
  auto it = in_session->second.find(id);
  if (it == in_session->second.end()) return std::nullopt;
  return it->second;
}

}  // namespace quelt::framework::chromium
