#include "platform/x11_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib names its status type with a macro, which hides ours.
#undef Status

#include <poll.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "base/guarded.hpp"

namespace quelt::platform {
namespace {

// Xlib's default error handler ends the program; this one only counts the error, so that a
// window that went away between two requests is a failed request, not a crash.
std::atomic<int> g_x_errors{0};
int count_error(::Display *, XErrorEvent *) {
  ++g_x_errors;
  return 0;
}

// Xlib ends the program when a connection is lost (the X server ended) by default, from
// whichever thread noticed it. A lost display here only marks its connection: its requests fail
// from then on and whoever uses it stops, while the program goes on to end in its own order.
int note_lost_display(::Display *) {
  return 0;
}

struct Connection {
  ::Display *display = nullptr;
  std::atomic<bool> lost{false};
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};

void mark_lost(::Display *, void *connection) {
  static_cast<Connection *>(connection)->lost = true;
}

Result<std::unique_ptr<Connection>> connect() {
  static std::once_flag handler;
  std::call_once(handler, [] {
    XInitThreads();
    XSetErrorHandler(count_error);
    XSetIOErrorHandler(note_lost_display);
  });
  auto c = std::make_unique<Connection>();
  c->display = XOpenDisplay(nullptr);
  if (!c->display) return make_error("no X display");
  XSetIOErrorExitHandler(c->display, mark_lost, c.get());
  return c;
}

// Runs `requests` and waits for the server; an X error on the way fails it.
template <class F>
Status run(X11Window window, F requests) {
  QUELT_TRY(c, connect());
  ::Display *d = c->display;
  const int before = g_x_errors.load();
  requests(d, static_cast<::Window>(window));
  XSync(d, False);
  if (c->lost) return make_error("the X display was lost");
  if (g_x_errors.load() != before) return make_error("the X server refused a window request");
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
  QUELT_TRY(c, connect());
  ::Display *d = c->display;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const int before = g_x_errors.load();
    ::Window found = find_titled(d, DefaultRootWindow(d), title, 0);
    XSync(d, False);
    if (c->lost) return make_error("the X display was lost");
    if (found && g_x_errors.load() == before) return static_cast<X11Window>(found);
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return make_error("no window titled " + title);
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
  return x11_set_fixed_size(window, 0, 0);
}

Status x11_set_fixed_size(X11Window window, int width, int height) {
  return run(window, [=](::Display *d, ::Window w) {
    int fixed_width = width, fixed_height = height;
    if (fixed_width < 1 || fixed_height < 1) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, w, &a)) return;
      fixed_width = a.width;
      fixed_height = a.height;
    }
    XSizeHints *hints = XAllocSizeHints();
    if (!hints) return;
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = fixed_width;
    hints->min_height = hints->max_height = fixed_height;
    XSetWMNormalHints(d, w, hints);
    XFree(hints);
    XResizeWindow(d, w, static_cast<unsigned>(fixed_width), static_cast<unsigned>(fixed_height));
  });
}

namespace {

// The _NET_WM_ICON value of an RGBA image. Format 32 properties travel as longs: width, height,
// then one ARGB value per pixel. Empty when the pixels do not match the size.
std::vector<unsigned long> icon_cardinals(const std::vector<std::uint8_t> &rgba,
                                          std::uint32_t width, std::uint32_t height) {
  std::vector<unsigned long> cardinals;
  if (width == 0 || height == 0 || width > 1024 || height > 1024 ||
      rgba.size() != std::size_t{width} * height * 4)
    return cardinals;
  cardinals.reserve(2 + std::size_t{width} * height);
  cardinals.push_back(width);
  cardinals.push_back(height);
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    cardinals.push_back((static_cast<unsigned long>(rgba[i + 3]) << 24) |
                        (static_cast<unsigned long>(rgba[i]) << 16) |
                        (static_cast<unsigned long>(rgba[i + 1]) << 8) | rgba[i + 2]);
  return cardinals;
}

void put_icon(::Display *d, ::Window w, const std::vector<unsigned long> &cardinals) {
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(cardinals.data()),
                  static_cast<int>(cardinals.size()));
}

bool has_icon(::Display *d, ::Window w, const std::vector<unsigned long> &cardinals) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  bool same = false;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0,
                         static_cast<long>(cardinals.size()) + 1, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data && format == 32 && count == cardinals.size() && after == 0) {
    // Xlib hands 32-bit values over as longs, sign-extended: only the low 32 bits count.
    const auto *values = reinterpret_cast<const unsigned long *>(data);
    same = true;
    for (unsigned long i = 0; i < count && same; ++i)
      same = (values[i] & 0xFFFFFFFFul) == cardinals[i];
  }
  if (data) XFree(data);
  return same;
}

}  // namespace

struct X11IconKeeper::Impl {
  std::vector<unsigned long> cardinals;
  std::unique_ptr<Connection> connection;
  Guarded<std::vector<::Window>> added{LockRank::kX11IconWindows};  // waiting for the thread
  std::jthread thread;

  void watch(std::stop_token stop) {
    ::Display *d = connection->display;
    const Atom icon = XInternAtom(d, "_NET_WM_ICON", False);
    while (!stop.stop_requested() && !connection->lost) {
      std::vector<::Window> fresh;
      fresh.swap(*added.lock());
      for (::Window w : fresh) {
        XSelectInput(d, w, PropertyChangeMask);
        put_icon(d, w, cardinals);
      }
      if (!fresh.empty()) XSync(d, False);
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == icon &&
            !has_icon(d, event.xproperty.window, cardinals))
          put_icon(d, event.xproperty.window, cardinals);
      }
      XFlush(d);
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      ::poll(&p, 1, 100);
    }
    // A lost connection is closed on the thread that met the loss: Xlib, made thread-safe,
    // would wait for ever closing it from another one.
    if (connection->lost) {
      XCloseDisplay(d);
      connection->display = nullptr;
    }
  }
};

X11IconKeeper::X11IconKeeper(const std::vector<std::uint8_t> &rgba, std::uint32_t width,
                             std::uint32_t height)
    : impl_(std::make_unique<Impl>()) {
  impl_->cardinals = icon_cardinals(rgba, width, height);
  auto c = connect();
  if (impl_->cardinals.empty() || !c.ok()) return;
  impl_->connection = std::move(c).value();
  impl_->thread = std::jthread([impl = impl_.get()](std::stop_token stop) { impl->watch(stop); });
}

X11IconKeeper::~X11IconKeeper() {
  if (impl_->thread.joinable()) {
    impl_->thread.request_stop();
    impl_->thread.join();
  }
}

void X11IconKeeper::add(X11Window window) {
  if (!impl_->connection) return;
  impl_->added.lock()->push_back(static_cast<::Window>(window));
}

bool X11IconKeeper::lost() const {
  return impl_->connection && impl_->connection->lost;
}

Status x11_withdraw(X11Window window) {
  return run(window, [](::Display *d, ::Window w) { XWithdrawWindow(d, w, DefaultScreen(d)); });
}

Status x11_show_at(X11Window window, int x, int y, int width, int height) {
  if (width < 1 || height < 1) return make_error("a window needs a size of at least 1 by 1");
  return run(window, [=](::Display *d, ::Window w) {
    XSizeHints *hints = XAllocSizeHints();
    long supplied = 0;
    if (hints) {
      XGetWMNormalHints(d, w, hints, &supplied);
      // The program's own position: a window manager does not place the window by its policy
      // (centred over its parent, say) when it is mapped again.
      hints->flags |= USPosition | USSize;
      hints->x = x;
      hints->y = y;
      hints->width = width;
      hints->height = height;
      XSetWMNormalHints(d, w, hints);
      XFree(hints);
    }
    XMoveResizeWindow(d, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XWindowAttributes a;
    if (XGetWindowAttributes(d, w, &a) && a.map_state == IsUnmapped) {
      // A withdrawn window's state went with it; the one it is mapped with is read from here.
      Atom states[2] = {XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False),
                        XInternAtom(d, "_NET_WM_STATE_SKIP_PAGER", False)};
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char *>(states), 2);
      XMapWindow(d, w);
    }
  });
}

Result<X11Point> x11_position(X11Window window) {
  QUELT_TRY(c, connect());
  ::Display *d = c->display;
  const int before = g_x_errors.load();
  int x = 0, y = 0;
  ::Window child;
  const bool ok = XTranslateCoordinates(d, static_cast<::Window>(window), DefaultRootWindow(d), 0,
                                        0, &x, &y, &child);
  XSync(d, False);
  if (c->lost) return make_error("the X display was lost");
  if (!ok || g_x_errors.load() != before) return make_error("the window is gone");
  return X11Point{x, y};
}

}  // namespace quelt::platform
