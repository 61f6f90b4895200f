// The windows and tile views of the Chromium backend by label, with what belongs to the whole set:
// the browser's first page kept for the first window, whether a window has existed, the count of
// app windows asked for, the windows whose session ended as the pipe closed, and the keeper of
// the program's icon on the windows under a display. Once the backend stops or the browser ends,
// it takes no window any more.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "framework/chromium/window_state.hpp"
#include "framework/context.hpp"
#include "platform/x11_window.hpp"

namespace quelt::framework::chromium {

class WindowRegistry {
 public:
  // Reserves the label of `window`. A window (not a tile view) takes the browser's first page
  // when it is still unused: its target, else empty.
  Result<std::string> reserve(const std::shared_ptr<WindowState> &window);
  // Records the session that `window` has claimed (read by session_of).
  void claimed(const WindowState &window);
  // Forgets `window` when it is still the one under its label.
  void remove(const std::shared_ptr<WindowState> &window);
  // The session of the window labelled `label`, nothing when there is none.
  std::optional<std::string> session_of(const std::string &label) const;

  // The browser's first page, for the first window.
  void set_spare_target(std::string target);
  // The number of the next app window asked of a browser with a display (from 1).
  int next_window_request();
  // The session of window `label` ended as the pipe closed: the end of the pipe tells whether
  // the window was closed.
  void mark_unsettled(const std::string &label);
  // Under a display: keeps `icon` on the browser window `x11`, unless the backend is stopping.
  void keep_icon(unsigned long x11, const RgbaImage &icon);

  // The backend stops: takes the windows and the icon keeper out; nothing when it was stopping
  // already.
  struct Stopped {
    std::vector<std::shared_ptr<WindowState>> windows;
    std::unique_ptr<platform::X11IconKeeper> icon_keeper;
  };
  std::optional<Stopped> stop();
  bool stopping() const { return stopping_.load(); }
  // The browser ended: takes the windows out, with whether a window has existed and which
  // windows' sessions ended as the pipe closed; nothing when the backend is stopping.
  struct Ended {
    std::vector<std::shared_ptr<WindowState>> windows;
    std::vector<std::string> unsettled;
    bool had_window = false;
  };
  std::optional<Ended> end();

 private:
  struct Entry {
    std::shared_ptr<WindowState> window;
    std::string session;  // once claimed
  };
  struct Windows {
    std::map<std::string, Entry> by_label;
    std::vector<std::string> unsettled;  // session ended as the pipe closed
    std::string spare_target;            // the browser's first page, used by the first window
    bool had_window = false;  // a window has existed (so "no window left" is a normal end)
    bool ended = false;       // the backend stopped or the browser ended
    int window_requests = 0;  // app windows asked of a browser with a display
    // What keeps the program's icon on its windows when the browser puts its own there.
    std::unique_ptr<platform::X11IconKeeper> icon_keeper;
  };
  std::vector<std::shared_ptr<WindowState>> take_all(Windows &windows);

  Guarded<Windows> windows_{LockRank::kChromiumWindows};
  // Set once, under the lock, when the backend stops; read anywhere.
  std::atomic<bool> stopping_{false};
};

}  // namespace quelt::framework::chromium
