#include "platform/x11_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib names its status type with a macro, which hides ours.
#undef Status

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quelt::platform {
namespace {

// Xlib's default error handler ends the program; this one only counts the error, so that a
// window that went away between two requests is a failed request, not a crash.
std::atomic<int> g_x_errors{0};
int count_error(::Display *, XErrorEvent *) {
  ++g_x_errors;
  return 0;
}

struct Connection {
  ::Display *display = nullptr;
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};

Result<std::unique_ptr<Connection>> connect() {
  static std::once_flag handler;
  std::call_once(handler, [] {
    XInitThreads();
    XSetErrorHandler(count_error);
  });
  auto c = std::make_unique<Connection>();
  c->display = XOpenDisplay(nullptr);
  if (!c->display) return Error{"no X display"};
  return c;
}

// Runs `requests` and waits for the server; an X error on the way fails it.
template <class F>
Status run(X11Window window, F requests) {
  auto c = connect();
  if (!c.ok()) return std::move(c).take_error();
  ::Display *d = (*c)->display;
  const int before = g_x_errors.load();
  requests(d, static_cast<::Window>(window));
  XSync(d, False);
  if (g_x_errors.load() != before) return Error{"the X server refused a window request"};
  return Status();
}

std::string title_of(::Display *d, ::Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char *>(data), count);
    XFree(data);
    if (!title.empty()) return title;
  }
  char *name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

// Depth-first over the window tree (a reparenting window manager puts clients two levels down).
::Window find_titled(::Display *d, ::Window w, const std::string &title, int depth) {
  if (depth > 0 && title_of(d, w) == title) return w;
  if (depth >= 3) return 0;
  ::Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  ::Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i)
    found = find_titled(d, children[i], title, depth + 1);
  if (children) XFree(children);
  return found;
}

void send_state(::Display *d, ::Window w, bool add, const char *state) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = add ? 1 : 0;
  e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, state, False));
  e.xclient.data.l[3] = 1;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

}  // namespace

Result<X11Window> x11_find_window(const std::string &title, std::chrono::milliseconds limit) {
  auto c = connect();
  if (!c.ok()) return std::move(c).take_error();
  ::Display *d = (*c)->display;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const int before = g_x_errors.load();
    ::Window found = find_titled(d, DefaultRootWindow(d), title, 0);
    XSync(d, False);
    if (found && g_x_errors.load() == before) return static_cast<X11Window>(found);
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Error{"no window titled " + title};
}

Status x11_set_undecorated(X11Window window) {
  return run(window, [](::Display *d, ::Window w) {
    // flags: decorations given; decorations: none.
    long hints[5] = {2, 0, 0, 0, 0};
    Atom motif = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    XChangeProperty(d, w, motif, motif, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(hints), 5);
  });
}

Status x11_set_keep_above(X11Window window, bool above) {
  return run(window, [above](::Display *d, ::Window w) {
    send_state(d, w, above, "_NET_WM_STATE_ABOVE");
    if (above) XRaiseWindow(d, w);
  });
}

Status x11_set_transient_for(X11Window window, X11Window parent) {
  return run(window, [parent](::Display *d, ::Window w) {
    XSetTransientForHint(d, w, static_cast<::Window>(parent));
    send_state(d, w, true, "_NET_WM_STATE_SKIP_TASKBAR");
  });
}

Status x11_set_fixed_size(X11Window window) {
  return run(window, [](::Display *d, ::Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return;
    XSizeHints *hints = XAllocSizeHints();
    if (!hints) return;
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = a.width;
    hints->min_height = hints->max_height = a.height;
    XSetWMNormalHints(d, w, hints);
    XFree(hints);
  });
}

Status x11_move_resize(X11Window window, int x, int y, int width, int height) {
  if (width < 1 || height < 1) return Error{"a window needs a size of at least 1 by 1"};
  return run(window, [=](::Display *d, ::Window w) {
    // A fixed size is widened to the new size first, or the window manager keeps the old one.
    XSizeHints *hints = XAllocSizeHints();
    long supplied = 0;
    if (hints && XGetWMNormalHints(d, w, hints, &supplied) && (hints->flags & PMinSize) &&
        (hints->flags & PMaxSize) && hints->min_width == hints->max_width) {
      hints->min_width = hints->max_width = width;
      hints->min_height = hints->max_height = height;
      XSetWMNormalHints(d, w, hints);
    }
    if (hints) XFree(hints);
    XMoveResizeWindow(d, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  });
}

Result<X11Point> x11_position(X11Window window) {
  auto c = connect();
  if (!c.ok()) return std::move(c).take_error();
  ::Display *d = (*c)->display;
  const int before = g_x_errors.load();
  int x = 0, y = 0;
  ::Window child;
  const bool ok = XTranslateCoordinates(d, static_cast<::Window>(window), DefaultRootWindow(d), 0,
                                        0, &x, &y, &child);
  XSync(d, False);
  if (!ok || g_x_errors.load() != before) return Error{"the window is gone"};
  return X11Point{x, y};
}

}  // namespace quelt::platform
