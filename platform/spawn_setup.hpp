// The attributes and file actions of a program started apart from the shell: a session of its
// own, no blocked signals, SIGPIPE back to its default action, standard streams on /dev/null and
// no other file of ours open in it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

namespace quelt::platform {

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

}  // namespace quelt::platform
