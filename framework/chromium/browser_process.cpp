/*
 * Starts the browser as a child process that speaks DevTools over a pair of pipes, and looks after
 * that process until it has been reaped. A start prepares the profile folder, builds the command
 * line, lays the pipe ends on descriptors 3 and 4 and spawns; the caller then takes the shell's
 * two pipe ends out of the returned object. The recorded exit status ties the later steps
 * together: waiting fills it in, describing the exit reads it, and killing is skipped once it is
 * set. Further windows come from running the same executable again on the same profile, as a
 * short-lived process that is waited for separately.
 */
#include "framework/chromium/browser_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "base/file_io.hpp"
#include "base/log.hpp"
#include "framework/chromium/profile_preferences.hpp"

extern char **environ;

namespace quelt::framework::chromium {

std::vector<std::string> browser_arguments(const BrowserOptions &options) {
  std::vector<std::string> args = {
      "--remote-debugging-pipe",
      "--user-data-dir=" + options.profile_dir.string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-default-apps",
      "--disable-extensions",
      "--disable-quic",
      // Every *.localhost name is answered by the shell's interception; one that is not
      // served must fail instead of reaching a local server.
      "--host-resolver-rules=MAP *.localhost ~NOTFOUND",
      // Every window carries the program's own class, so that the desktop groups them as this
      // program and its desktop entry (StartupWMClass) matches them.
      std::string("--class=") + kWindowClass,
  };
  if (options.no_sandbox) {
    args.push_back("--no-sandbox");
    args.push_back("--test-type");  // hides the warning bar about the missing sandbox
  }
  if (options.headless) args.push_back("--headless=new");
  if (!options.language.empty()) {
    args.push_back("--lang=" + options.language);
    args.push_back("--accept-lang=" + options.language);
  }
  // Extra arguments follow the built-in ones because Chromium lets the last of a repeated switch
  // win: an extra --host-resolver-rules replaces the rule above instead of adding to it.
  args.insert(args.end(), options.extra_arguments.begin(), options.extra_arguments.end());
  if (options.headless)
    args.push_back(options.first_url);
  else
    args.push_back("--app=" + options.first_url);
  return args;
}

namespace {

// create_directories succeeds on a folder that already exists and leaves its mode alone, so the
// chmod is what restricts an older profile too.
Status make_private_dir(const std::filesystem::path &dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return make_error("cannot create the browser profile folder " + dir.string() + ": " +
                      ec.message());
  if (::chmod(dir.c_str(), 0700) != 0)
    return make_error("cannot restrict the browser profile folder " + dir.string() + ": " +
                      std::strerror(errno));
  return {};
}

// A copy of `fd` at a number above 10, close-on-exec, so that dup2 onto 3 and 4 in the child
// never overwrites a source descriptor.
int high_copy(int fd) {
  // Takes the lowest free number from 10 up. The passed descriptor is closed even when the copy
  // fails, so callers must go on with the returned number only.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return copy;
}

}  // namespace

Result<std::unique_ptr<BrowserProcess>> BrowserProcess::start(const BrowserOptions &options) {
  if (options.profile_dir.empty()) return make_error("no browser profile folder given");
  if (Status made = make_private_dir(options.profile_dir); !made)
    return std::move(made).take_error();
  // The browser only reads its preferences; a profile it cannot read them from still starts.
  if (Status off = turn_translation_off(options.profile_dir); !off)
    QLOG_WARN("quelt_framework::chromium", "could not turn the browser's translation offer off: {}",
              off.error());
  // A write to a pipe whose reader has gone must fail with EPIPE, not stop the program.
  ::signal(SIGPIPE, SIG_IGN);

  // Index 0 is a pipe's read end and index 1 its write end. Close-on-exec keeps the shell's ends
  // out of the browser; if it inherited the write end of its own input, it would never see end of
  // file there.
  int to_browser[2], from_browser[2];
  if (::pipe2(to_browser, O_CLOEXEC) != 0)
    return make_error(std::string("cannot create the browser pipe: ") + std::strerror(errno));
  if (::pipe2(from_browser, O_CLOEXEC) != 0) {
    ::close(to_browser[0]), ::close(to_browser[1]);
    return make_error(std::string("cannot create the browser pipe: ") + std::strerror(errno));
  }
  const int child_in = high_copy(to_browser[0]);
  const int child_out = high_copy(from_browser[1]);
  const std::string log_path = (options.profile_dir / "browser.log").string();
  // Only a regular file is the browser's log: a FIFO planted there would hold the start.
  auto log_file = open_regular_file(log_path, O_WRONLY | O_CREAT | O_TRUNC, LastLink::refuse, 0600);
  // A log that cannot be opened does not stop the start: the browser's output goes to /dev/null
  // instead.
  int log_fd = log_file ? log_file->release() : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  log_fd = high_copy(log_fd);

  std::vector<std::string> args = browser_arguments(options);
  // These pointers lead into the strings of `args` and `options`, so neither may change until the
  // spawn has returned.
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(options.executable.c_str()));
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the new number, so 3 and 4 survive the exec while the high copies
  // vanish. With --remote-debugging-pipe the browser reads commands from 3 and writes replies and
  // events to 4.
  posix_spawn_file_actions_adddup2(&actions, child_in, 3);
  posix_spawn_file_actions_adddup2(&actions, child_out, 4);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // Group 0 makes the child leader of a new process group whose number is its pid; kill() relies
  // on this when it signals -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  // Ignored signals and the signal mask pass through exec. Without this reset the browser would
  // inherit the SIGPIPE setting made above and whatever the calling thread has blocked.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);

  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, options.executable.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(child_in);
  ::close(child_out);
  ::close(log_fd);
  // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
  if (rc != 0) {
    ::close(to_browser[1]), ::close(from_browser[0]);
    return make_error("cannot start the browser " + options.executable + ": " + std::strerror(rc));
  }
  std::unique_ptr<BrowserProcess> process(new BrowserProcess());
  process->pid_ = pid;
  process->to_fd_ = to_browser[1];
  process->from_fd_ = from_browser[0];
  return process;
}

// Blocks until the second browser process ends or `timeout` passes; only exit code 0 counts as
// success.
Status open_app_window(const BrowserOptions &options, const std::string &url,
                       std::chrono::milliseconds timeout) {
  std::vector<std::string> args = {options.executable,
                                   "--user-data-dir=" + options.profile_dir.string()};
  if (options.no_sandbox) {
    args.push_back("--no-sandbox");
    args.push_back("--test-type");
  }
  args.push_back("--app=" + url);
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, options.executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return make_error("cannot ask the browser for a window: " + std::string(std::strerror(rc)));
  // The child is checked before the deadline, so even a zero timeout looks once. On expiry the
  // blocking waitpid after SIGKILL reaps the child, leaving no zombie.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return make_error("the browser refused another window");
    }
    if (r < 0) return make_error("cannot wait for the browser's window request");
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);  // our own short-lived child
      ::waitpid(pid, &status, 0);
      return make_error("the browser did not open another window in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Closes only the pipe ends nobody took. A browser that has exited without being waited for still
// has no status_, so it passes through kill(), whose wait reaps it.
BrowserProcess::~BrowserProcess() {
  if (to_fd_ >= 0) ::close(to_fd_);
  if (from_fd_ >= 0) ::close(from_fd_);
  if (!status_) kill();
}

// Hands ownership to the caller, who must close the descriptor; a second call gives -1.
int BrowserProcess::take_to_browser_fd() {
  return std::exchange(to_fd_, -1);
}
int BrowserProcess::take_from_browser_fd() {
  return std::exchange(from_fd_, -1);
}

bool BrowserProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (status_) return true;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, for example because it was reaped
    // elsewhere. Its real status is lost then, and 0 is recorded, which exit_description() reports
    // as "exit code 0".
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      status_ = r == pid_ ? status : 0;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Gives nothing until wait_for_exit() has recorded an end. On Linux a raw status of 9 reads as
// "signal 9", and 256 as "exit code 1".
std::optional<std::string> BrowserProcess::exit_description() const {
  if (!status_) return std::nullopt;
  if (WIFSIGNALED(*status_)) return "signal " + std::to_string(WTERMSIG(*status_));
  return "exit code " + std::to_string(WEXITSTATUS(*status_));
}

void BrowserProcess::kill() {
  // Both conditions matter: kill() with 0 signals the caller's own group and with -1 every process
  // it may signal, and once the child is reaped its pid may belong to another process.
  if (pid_ <= 0 || status_) return;
  ::kill(-pid_, SIGKILL);  // the browser's own process group: its helpers go too
  ::kill(pid_, SIGKILL);
  // Reaps the browser and records its status, giving up after ten seconds, so status_ can still be
  // empty on return.
  wait_for_exit(std::chrono::seconds(10));
}

}  // namespace quelt::framework::chromium
