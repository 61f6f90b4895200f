// What the X server and the window manager hold about a window, read for display tests: its
// class, icon, transient parent, size hints, state, mapping and place in the stacking order.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib names its status type with a macro, which hides ours.
#undef Status

#include <optional>
#include <string>
#include <vector>

namespace quelt::framework::chromium::testing {

class X11Probe {
 public:
  explicit X11Probe(const std::string &display) : d_(XOpenDisplay(display.c_str())) {}
  ~X11Probe() {
    if (d_) XCloseDisplay(d_);
  }
  X11Probe(const X11Probe &) = delete;
  X11Probe &operator=(const X11Probe &) = delete;

  bool ok() const { return d_ != nullptr; }
  ::Display *display() const { return d_; }

  // WM_CLASS as "instance/class".
  std::string wm_class(::Window w) const {
    XClassHint hint{};
    if (!XGetClassHint(d_, w, &hint)) return "";
    std::string out = std::string(hint.res_name ? hint.res_name : "") + "/" +
                      (hint.res_class ? hint.res_class : "");
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return out;
  }

  // A 32-bit property's values (CARDINAL, ATOM, WINDOW), empty when it is not set. Xlib hands
  // them over as longs, sign-extended: only the low 32 bits are kept.
  std::vector<unsigned long> longs(::Window w, const char *name, Atom type) const {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 1 << 20, False, type, &actual,
                           &format, &count, &after, &data) == Success &&
        data && format == 32) {
      auto *values = reinterpret_cast<unsigned long *>(data);
      for (unsigned long i = 0; i < count; ++i) out.push_back(values[i] & 0xFFFFFFFFul);
    }
    if (data) XFree(data);
    return out;
  }

  ::Window transient_for(::Window w) const {
    ::Window parent = 0;
    return XGetTransientForHint(d_, w, &parent) ? parent : 0;
  }

  bool has_state(::Window w, const char *state) const {
    const Atom wanted = XInternAtom(d_, state, False);
    for (unsigned long a : longs(w, "_NET_WM_STATE", XA_ATOM))
      if (a == wanted) return true;
    return false;
  }

  // Minimum and maximum size from WM_NORMAL_HINTS: {min w, min h, max w, max h}, or none.
  std::optional<std::vector<int>> min_max(::Window w) const {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(d_, w, &hints, &supplied)) return std::nullopt;
    if (!(hints.flags & PMinSize) || !(hints.flags & PMaxSize)) return std::nullopt;
    return std::vector<int>{hints.min_width, hints.min_height, hints.max_width, hints.max_height};
  }

  // Where the window is on the screen and how big: {x, y, width, height}.
  std::vector<int> geometry(::Window w) const {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, w, &a)) return {};
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
  }

  bool viewable(::Window w) const {
    XWindowAttributes a{};
    return XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
  }

  // The position of the window's top-level ancestor (its frame, under a reparenting window
  // manager) among the root's children, bottom first; -1 when it is not found.
  int stacking_index(::Window w) const {
    const ::Window top = top_level(w);
    ::Window root, parent, *children = nullptr;
    unsigned int n = 0;
    int index = -1;
    if (XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n))
      for (unsigned int i = 0; i < n; ++i)
        if (children[i] == top) index = static_cast<int>(i);
    if (children) XFree(children);
    return index;
  }

 private:
  ::Window top_level(::Window w) const {
    for (int depth = 0; depth < 8; ++depth) {
      ::Window root, parent, *children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(d_, w, &root, &parent, &children, &n)) return 0;
      if (children) XFree(children);
      if (parent == root) return w;
      w = parent;
    }
    return 0;
  }

  ::Display *d_;
};

}  // namespace quelt::framework::chromium::testing
