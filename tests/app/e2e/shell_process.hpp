// quelt-desktop as a child process of a test: the test's environment without APPDATA,
// LOCALAPPDATA and the QUELT_* settings, plus the run's own settings (data folders, headless,
// log filter, ...); standard input and output on /dev/null. stop() ends it with SIGTERM and,
// when it has not ended after 5 s, with SIGKILL; then it waits (at most 10 s) until the browser,
// which shuts down by itself once the shell has gone and still writes its profile meanwhile,
// has ended too, so that the test's folders can be removed for good.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/file_io.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/eventually.hpp"

extern char **environ;

namespace quelt::app::e2e {

class ShellProcess {
 public:
  ShellProcess() = default;
  ShellProcess(const ShellProcess &) = delete;
  ShellProcess &operator=(const ShellProcess &) = delete;
  ~ShellProcess() { stop(); }

  // Starts `program` with the test's environment and `settings`; false when it cannot start.
  bool start(const std::string &program, const std::map<std::string, std::string> &settings) {
    stop();
    std::vector<std::string> entries;
    for (char **e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.starts_with("APPDATA=") || v.starts_with("LOCALAPPDATA=") || v.starts_with("QUELT_"))
        continue;
      entries.emplace_back(v);
    }
    for (const auto &[key, value] : settings) entries.push_back(key + "=" + value);
    auto local = settings.find("LOCALAPPDATA");
    local_data_ = local == settings.end() ? std::string() : local->second;
    std::vector<char *> envp;
    for (auto &e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program;
    char *argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
      ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    pid_t pid = -1;
    int failed = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    pid_ = failed ? -1 : pid;
    return pid_ > 0;
  }

  bool started() const { return pid_ > 0; }

  // Whether the process is still running (it is reaped once it has ended).
  bool running() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  void stop() {
    using namespace std::chrono_literals;
    if (pid_ <= 0) return;
    testing_support::terminate_and_reap(pid_, 5s);
    pid_ = -1;
    wait_for_browser();
  }

 private:
  // Whether a process's command line names the run's local data folder (the browser's profile
  // lies there).
  bool folder_in_use() const {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
      // A process may end between the listing and the read, and the read then fails with
      // "No such process": read as an error value, never through a stream that throws.
      auto line = read_file_limited(entry.path() / "cmdline", 1u << 20);
      if (!line) continue;
      const auto &b = line->bytes;
      if (std::string_view(reinterpret_cast<const char *>(b.data()), b.size()).find(local_data_) !=
          std::string_view::npos)
        return true;
    }
    return false;
  }

  void wait_for_browser() const {
    using namespace std::chrono_literals;
    if (local_data_.empty()) return;
    testing_support::eventually([this] { return !folder_in_use(); }, 60s, 50ms);
  }

  pid_t pid_ = -1;
  std::string local_data_;
};

}  // namespace quelt::app::e2e
