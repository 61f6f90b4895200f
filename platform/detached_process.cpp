/*
 * Starts a program with posix_spawn and hands its pid to a detached thread, whose only task is to
 * collect the exit status.
 */
#include "platform/detached_process.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/spawn_setup.hpp"

extern char **environ;

namespace quelt::platform {

Status start_detached(const std::filesystem::path &program,
                      const std::vector<std::string> &arguments) {
  SpawnSetup setup;
  if (setup.error != 0) return make_error(std::strerror(setup.error));
  std::vector<std::string> texts{program.string()};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  // Pointers are taken only once `texts` is complete, since growing it could move the strings.
  for (auto &text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // No PATH search happens here, and the error comes back as the return value, not in errno.
  int rc = posix_spawn(&pid, texts[0].c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return make_error(std::strerror(rc));
  try {
    std::thread([pid] {
      int status = 0;
      // A signal can interrupt the wait, so EINTR retries.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error &) {
    // Without a reaper the ended program stays a zombie until the shell ends; it still runs.
  }
  return {};
}

}  // namespace quelt::platform
