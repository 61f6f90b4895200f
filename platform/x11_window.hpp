// Top-level X11 windows of other programs (the browser's windows of the shell's web views):
// finding one by its title, and the hints and placement the shell gives it. Every function
// opens its own connection to the display named by DISPLAY and fails soft: without a display,
// a window manager or the window, it answers an error and never ends the program.
#pragma once

#include <chrono>
#include <string>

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
// Belongs to `parent` (WM_TRANSIENT_FOR): stays above it and is not listed on its own.
Status x11_set_transient_for(X11Window window, X11Window parent);
// A size the user cannot change (WM_NORMAL_HINTS with minimum = maximum = the current size).
Status x11_set_fixed_size(X11Window window);
// Moves and resizes the window (root coordinates of its top-left corner).
Status x11_move_resize(X11Window window, int x, int y, int width, int height);
// Where the window's top-left corner is on the screen.
Result<X11Point> x11_position(X11Window window);

}  // namespace quelt::platform
