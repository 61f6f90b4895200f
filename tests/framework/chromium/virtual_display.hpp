// A virtual X display (Xvfb on a free display number) for tests that need the browser to run
// with a real window, with a real window manager on it (Debian's openbox), as a desktop user
// has: the windows' hints are obeyed or refused as they would be there. The display and the
// window manager are gone when the object ends.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib names its status type with a macro, which hides ours.
#undef Status
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char **environ;

namespace quelt::framework::chromium::testing {

class VirtualDisplay {
 public:
  enum class WindowManager { openbox, none };

  // Starts Xvfb and, unless `wm` is none, openbox on it; name() stays empty when either is not
  // installed or did not come up in time (error() says which).
  explicit VirtualDisplay(WindowManager wm = WindowManager::openbox) {
    start_display();
    if (name_.empty() || wm == WindowManager::none) return;
    if (!start_openbox()) name_.clear();
  }
  ~VirtualDisplay() {
    stop(wm_pid_);
    stop(pid_);
  }
  VirtualDisplay(const VirtualDisplay &) = delete;
  VirtualDisplay &operator=(const VirtualDisplay &) = delete;

  // ":N", or empty without a display.
  const std::string &name() const { return name_; }
  // Why there is no display.
  const std::string &error() const { return error_; }
  // Ends Xvfb and openbox at once, from any thread (a test that must stop where it is).
  void kill_now() const {
    if (wm_pid_ > 0) ::kill(wm_pid_, SIGKILL);
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  // Whether Xvfb and openbox are installed (without them the display tests are skipped; with
  // them a display that does not come up is a failure).
  static bool installed() { return ::access(kXvfb, X_OK) == 0 && ::access(kOpenbox, X_OK) == 0; }

 private:
  static constexpr const char *kXvfb = "/usr/bin/Xvfb";
  static constexpr const char *kOpenbox = "/usr/bin/openbox";

  static void stop(pid_t &pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }

  static pid_t spawn(const std::vector<std::string> &args, posix_spawn_file_actions_t *actions,
                     char **env) {
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (auto &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), env) != 0) return -1;
    return pid;
  }

  // Starts openbox and waits until it has taken the screen: it then names its check window in
  // the root window's _NET_SUPPORTING_WM_CHECK, which this watches as a property event.
  bool start_openbox() {
    if (::access(kOpenbox, X_OK) != 0) {
      error_ = "openbox is not installed";
      return false;
    }
    ::Display *d = XOpenDisplay(name_.c_str());
    if (!d) {
      error_ = "cannot open display " + name_;
      return false;
    }
    const ::Window root = DefaultRootWindow(d);
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    XSelectInput(d, root, PropertyChangeMask);
    XSync(d, False);
    std::vector<std::string> env_text;
    for (char **e = environ; *e; ++e)
      if (std::string(*e).rfind("DISPLAY=", 0) != 0) env_text.push_back(*e);
    env_text.push_back("DISPLAY=" + name_);
    std::vector<char *> env;
    for (auto &e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    wm_pid_ = spawn({kOpenbox, "--sm-disable"}, &actions, env.data());
    posix_spawn_file_actions_destroy(&actions);
    auto has_check = [&] {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char *data = nullptr;
      const bool set = XGetWindowProperty(d, root, check, 0, 1, False, XA_WINDOW, &type, &format,
                                          &count, &after, &data) == Success &&
                       type == XA_WINDOW && count == 1;
      if (data) XFree(data);
      return set;
    };
    bool ready = wm_pid_ > 0 && has_check();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (wm_pid_ > 0 && !ready && std::chrono::steady_clock::now() < deadline) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      if (XPending(d) == 0 && ::poll(&p, 1, 500) <= 0) continue;
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == check) ready = has_check();
      }
    }
    XCloseDisplay(d);
    if (!ready) error_ = "openbox did not take the display within 30 s";
    return ready;
  }

  void start_display() {
    if (::access(kXvfb, X_OK) != 0) {
      error_ = "Xvfb is not installed";
      return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // Xvfb writes the display number it chose, then a line feed, to descriptor 9.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 9);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {kXvfb, "-displayfd",   "9",         "-screen",
                                     "0",   "1600x1000x24", "-nolisten", "tcp"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, kXvfb, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char c;
      if (::read(fds[0], &c, 1) != 1) break;
      if (c == '\n') {
        if (!number.empty()) name_ = ":" + number;
        break;
      }
      number += c;
    }
    ::close(fds[0]);
    if (name_.empty()) error_ = "Xvfb did not give its display number within 30 s";
  }

  pid_t pid_ = -1;
  pid_t wm_pid_ = -1;
  std::string name_;
  std::string error_;
};

}  // namespace quelt::framework::chromium::testing
