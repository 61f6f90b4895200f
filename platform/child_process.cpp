#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/detached_thread.hpp"
#include "base/log.hpp"
#include "base/unique_fd.hpp"

extern char **environ;

namespace quelt::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long an ended program gets between SIGTERM and SIGKILL.
constexpr std::chrono::milliseconds kTermGrace{2000};
// The longest pause between two looks at a running program.
constexpr std::chrono::milliseconds kMaxPause{50};

Error system_error(int err) {
  return make_error(std::strerror(err));
}

// Owns the spawn attributes and file actions for one start.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  int error = 0;

  // `output_fd`: the descriptor that becomes standard output, or -1 for /dev/null.
  explicit SpawnSetup(int output_fd) {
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
      if (fd == 1 && output_fd >= 0) {
        if ((error = posix_spawn_file_actions_adddup2(&actions, output_fd, 1)) != 0) return;
        continue;
      }
      const int mode = fd == 0 ? O_RDONLY : O_WRONLY;
      if ((error = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", mode, 0)) != 0)
        return;
    }
    // Nothing else of ours leaks into the program.
    error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup &) = delete;
  SpawnSetup &operator=(const SpawnSetup &) = delete;
};

bool stop_asked(const ProgramRun &run) {
  return run.stop != nullptr && run.stop->load(std::memory_order_acquire);
}

std::chrono::milliseconds until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

// Reads standard output until it closes, the deadline passes or a stop is asked; keeps at most
// `limit` bytes.
void read_output(int fd, const ProgramRun &run, Clock::time_point deadline, std::string &out) {
  char buffer[4096];
  while (!stop_asked(run)) {
    const auto left = until(deadline);
    if (left.count() == 0) return;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min(left, kMaxPause).count()));
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    const size_t keep = std::min(static_cast<size_t>(n), run.output_limit - out.size());
    out.append(buffer, keep);
  }
}

// Waits for the program to end until the deadline (or a stop); true when it was reaped.
bool wait_until(pid_t pid, const ProgramRun &run, Clock::time_point deadline, int &status) {
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return true;  // not our child any more: nothing to wait for
    if (Clock::now() >= deadline || stop_asked(run)) return false;
    std::this_thread::sleep_for(std::min(pause, until(deadline)));
    pause = std::min(pause * 2, kMaxPause);
  }
}

// Without a thread the program is left unreaped (a zombie until the shell ends): the caller
// asked not to wait for it, and a lost reaper is no reason to fail its run.
void reap_in_background(pid_t pid) {
  quelt::start_detached(
      "program reaper",
      [pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      },
      [pid](std::string_view why) {
        QLOG_WARN("quelt_desktop_lib::process", "no thread to reap program {}: {}", pid, why);
      });
}

}  // namespace

std::string argument_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0')
      out += "\xEF\xBF\xBD";
    else
      out += c;
  }
  return out;
}

Result<ProgramExit> run_program(const ProgramRun &run) {
  if (run.argv.empty()) return system_error(EINVAL);
  for (const auto &arg : run.argv)
    if (arg.find('\0') != std::string::npos) return system_error(EINVAL);

  UniqueFd read_end, write_end;
  if (run.output_limit > 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return system_error(errno);
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
  SpawnSetup setup(write_end.get());
  if (setup.error != 0) return system_error(setup.error);

  std::vector<std::string> args = run.argv;
  std::vector<char *> argv;
  for (auto &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string &program = args.front();
  pid_t pid = -1;
  const bool has_slash = program.find('/') != std::string::npos;
  const int rc =
      has_slash
          ? posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ)
          : posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return system_error(rc);
  write_end.reset();  // the program holds the only writer, so its end closes the pipe

  const auto deadline = Clock::now() + run.time_limit;
  ProgramExit result;
  if (read_end.valid()) read_output(read_end.get(), run, deadline, result.output);
  read_end.reset();

  int status = 0;
  if (!wait_until(pid, run, deadline, status)) {
    result.timed_out = !stop_asked(run);
    if (!run.end_at_time_limit) {
      reap_in_background(pid);
      return result;
    }
    ::kill(pid, SIGTERM);
    ProgramRun no_stop = run;
    no_stop.stop = nullptr;
    if (!wait_until(pid, no_stop, Clock::now() + kTermGrace, status)) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    return result;
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

Status start_detached(const std::filesystem::path &program) {
  auto os_error = [](int err) {
    return make_error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
  };
  SpawnSetup setup(-1);
  if (setup.error != 0) return os_error(setup.error);
  std::string path = program.string();
  char *argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv, environ);
  if (rc != 0) return os_error(rc);
  return Status();
}

std::optional<std::filesystem::path> find_program(std::string_view name, const Env &env) {
  auto executable = [](const std::filesystem::path &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path path(name);
    return executable(path) ? std::optional(path) : std::nullopt;
  }
  const std::string path_list = env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::string_view rest(path_list);
  while (true) {
    const size_t colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    if (!folder.empty()) {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      if (executable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace quelt::platform
