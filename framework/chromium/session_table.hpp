// The DevTools sessions of the Chromium backend: the sessions of windows, frames and workers,
// the pages that attached and wait to be claimed by a window, the origins of frames and the
// execution contexts of each session. Events fill it on the pipe's event thread; window creation
// waits on it for its page.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "framework/chromium/window_state.hpp"

namespace quelt::framework::chromium {

// A DevTools session and the window it belongs to.
struct SessionInfo {
  enum Kind { Window, Frame, Worker } kind = Window;
  std::shared_ptr<WindowState> window;
  std::string target_id;
};

// A JavaScript execution context of a window's session, as the browser reported it.
struct ContextInfo {
  std::string frame_id;
  std::string origin;       // serialised origin ("null" when opaque)
  bool is_default = false;  // the frame's main world
};

// A page the browser attached that no window has claimed yet.
struct UnclaimedPage {
  std::string session_id;
  std::string url;
};

class SessionTable {
 public:
  // --- pages waiting for a window
  void add_unclaimed_page(const std::string &target, UnclaimedPage page);
  // Waits up to `timeout` for any page; the target of the first one (by target id).
  std::optional<std::string> wait_any_page(std::chrono::milliseconds timeout);
  // Waits up to `timeout` for a page that attached on `url`, or for the browser's end.
  std::optional<std::string> wait_page_at(const std::string &url,
                                          std::chrono::milliseconds timeout);
  // Waits up to `timeout` for the page of `target`, or for the browser's end. The page becomes
  // `window`'s: its target and session ids are set and its session recorded. Answers the page's
  // placeholder URL, nothing when the page did not come.
  std::optional<std::string> claim_page(const std::string &target,
                                        const std::shared_ptr<WindowState> &window,
                                        std::chrono::milliseconds timeout);

  // --- sessions
  std::optional<SessionInfo> find(const std::string &session) const;
  void add(const std::string &session, SessionInfo info);
  // Forgets a session with its frames' origins and execution contexts; what it was, if known.
  std::optional<SessionInfo> remove(const std::string &session);
  // The browser has ended: no page will attach any more, and every session is gone.
  void end();
  bool ended() const;

  // --- frames and execution contexts
  // Records the origin of a frame that navigated; the session's window when the session is a
  // window's and the frame is its top-level one.
  std::shared_ptr<WindowState> frame_navigated(const std::string &session, const std::string &frame,
                                               std::string origin, bool top_level);
  void frame_detached(const std::string &session, const std::string &frame);
  // The origin a frame navigated to, empty when unknown.
  std::string frame_origin(const std::string &session, const std::string &frame) const;
  void context_created(const std::string &session, std::int64_t id, ContextInfo context);
  // Forgets one execution context of a session, or all of them.
  void contexts_destroyed(const std::string &session, std::optional<std::int64_t> only);
  std::optional<ContextInfo> context(const std::string &session, std::int64_t id) const;

 private:
  struct Tables {
    std::map<std::string, SessionInfo> sessions;                              // by session id
    std::map<std::string, UnclaimedPage> unclaimed_pages;                     // by target id
    std::map<std::string, std::map<std::string, std::string>> frame_origins;  // session -> frame
    std::map<std::string, std::map<std::int64_t, ContextInfo>> contexts;      // session -> id
    bool ended = false;
  };
  Guarded<Tables> tables_{LockRank::kChromiumSessions};
  // Notified when a page attaches and when the browser ends.
  std::condition_variable changed_;
};

}  // namespace quelt::framework::chromium
