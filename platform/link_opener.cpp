#include "platform/link_opener.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char **environ;

namespace quelt::platform {
namespace {

Error system_error(int err) {
  return make_error(std::strerror(err));
}

// Owns the spawn attributes and file actions for one start.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  int error = 0;

  SpawnSetup() {
    if ((error = posix_spawnattr_init(&attr)) != 0) return;
    if ((error = posix_spawn_file_actions_init(&actions)) != 0) {
      posix_spawnattr_destroy(&attr);
      return;
    }
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // A session of its own, no blocked signals and SIGPIPE back to its default action.
    short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if ((error = posix_spawnattr_setflags(&attr, flags)) != 0 ||
        (error = posix_spawnattr_setsigmask(&attr, &none)) != 0 ||
        (error = posix_spawnattr_setsigdefault(&attr, &defaults)) != 0)
      return;
    for (int fd = 0; fd <= 2; ++fd) {
      const int mode = fd == 0 ? O_RDONLY : O_WRONLY;
      if ((error = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", mode, 0)) != 0)
        return;
    }
    // Nothing else of ours leaks into the handler.
    error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup &) = delete;
  SpawnSetup &operator=(const SpawnSetup &) = delete;
};

}  // namespace

LinkOpener default_link_opener() {
  LinkOpener opener;
#ifdef QUELT_TEST_BUILD
  if (const char *fake = std::getenv("QUELT_LINK_OPENER"); fake && *fake) opener.program = fake;
#endif
  return opener;
}

Status open_link_with(const LinkOpener &opener, std::string_view link) {
  // An argument cannot hold a NUL byte; cutting the link there would open something else.
  if (link.find('\0') != std::string_view::npos) return system_error(EINVAL);

  SpawnSetup setup;
  if (setup.error != 0) return system_error(setup.error);

  std::string program = opener.program;
  std::string argument(link);
  char *argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  const bool has_slash = program.find('/') != std::string::npos;
  const int rc =
      has_slash ? posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv, environ)
                : posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv, environ);
  if (rc != 0) return system_error(rc);

  const auto deadline = std::chrono::steady_clock::now() + opener.wait_limit;
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return make_error(std::string(kNoAppForLink));
    }
    if (done < 0 && errno != EINTR) return system_error(errno);
    if (std::chrono::steady_clock::now() >= deadline) {
      // Still running: it has the link. Reap it whenever it ends.
      std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      return {};
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

Status open_link_with_os(std::string_view link) {
  return open_link_with(default_link_opener(), link);
}

}  // namespace quelt::platform
