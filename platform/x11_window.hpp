// Top-level X11 windows of other programs (the browser's windows of the shell's web views):
// finding one by its title, and the hints and placement the shell gives it. Every function
// opens its own connection to the display named by DISPLAY and fails soft: without a display,
// a window manager or the window, it answers an error and never ends the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace quelt::platform {

using X11Window = unsigned long;

struct X11Point {
  int x = 0;
  int y = 0;
};

// The top-level window whose title (_NET_WM_NAME or WM_NAME) is exactly `title`; looks again
// until `limit` has passed.
Result<X11Window> x11_find_window(const std::string &title, std::chrono::milliseconds limit);

// No decorations from the window manager (_MOTIF_WM_HINTS).
Status x11_set_undecorated(X11Window window);
// Kept above other windows (_NET_WM_STATE_ABOVE), and raised.
Status x11_set_keep_above(X11Window window, bool above);
// Belongs to `parent` (WM_TRANSIENT_FOR): stacked with it just above it, minimised and restored
// with it, and not listed on its own.
Status x11_set_transient_for(X11Window window, X11Window parent);
// A size the user cannot change (WM_NORMAL_HINTS with minimum = maximum = the current size).
Status x11_set_fixed_size(X11Window window);
// The same at `width` x `height`, which the window is given as well.
Status x11_set_fixed_size(X11Window window, int width, int height);
// Keeps one icon (_NET_WM_ICON, from RGBA pixels, 4 bytes each, rows top down) on windows
// whose program may set another one later (a browser puts its own
// or the page's icon on its windows when a page loads): each window added gets the icon, and
// gets it again whenever its _NET_WM_ICON changes to something else. One connection and one
// thread of its own, ended with the object; without a display, add() does nothing.
class X11IconKeeper {
 public:
  X11IconKeeper(const std::vector<std::uint8_t> &rgba, std::uint32_t width, std::uint32_t height);
  ~X11IconKeeper();
  X11IconKeeper(const X11IconKeeper &) = delete;
  X11IconKeeper &operator=(const X11IconKeeper &) = delete;

  void add(X11Window window);
  // Whether its display was lost (the X server ended): it then does nothing more.
  bool lost() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Takes the window off the screen (withdrawn: unmapped and no longer managed), until
// x11_show_at maps it again.
Status x11_withdraw(X11Window window);
// Places the window at the position and size given (as the program's own choice, which the
// window manager keeps) and maps it when it was withdrawn, left out of the taskbar and pager.
Status x11_show_at(X11Window window, int x, int y, int width, int height);
// Where the window's top-left corner is on the screen.
Result<X11Point> x11_position(X11Window window);

}  // namespace quelt::platform
