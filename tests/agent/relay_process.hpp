// A child process with pipes to its standard input and output (the fake quelt-mcp relay in
// tests): lines are written to it and read back from it with a time limit.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/eventually.hpp"

namespace quelt::agent::testing {

class RelayProcess {
 public:
  RelayProcess() = default;
  RelayProcess(const RelayProcess &) = delete;
  RelayProcess &operator=(const RelayProcess &) = delete;
  ~RelayProcess() {
    close_input();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts `program` with `args`; with a `client`, the client program is started and starts
  // `program` as its child (the agent client in front of the relay), and pid() is the client's.
  bool start(const std::string &program, std::vector<std::string> args,
             const std::string &client = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> all{program};
    if (!client.empty()) all.insert(all.begin(), client);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int failed = ::posix_spawn(&pid_, all[0].c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);  // write() waits in poll
    if (failed) pid_ = -1;
    return pid_ > 0;
  }

  pid_t pid() const { return pid_; }

  // Writes all of `bytes`; false when the input is closed, or when the process took nothing
  // for `stall` (by default it waits as long as the process lives).
  bool write(std::string_view bytes,
             std::chrono::milliseconds stall = std::chrono::milliseconds(-1)) {
    while (!bytes.empty()) {
      pollfd p{in_, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(stall.count())) <= 0) return false;
      ssize_t n = ::write(in_, bytes.data(), std::min<size_t>(bytes.size(), 1 << 20));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  bool send_line(const std::string &line) { return write(line + "\n"); }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The next line from the relay's output (without its line feed); nothing at its end or after
  // `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Waits for the process to end; its exit status, or -1 after `limit`.
  int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    int status = 0;
    if (!testing_support::eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                     limit, std::chrono::milliseconds(5)))
      return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Waits until the coarse clock, which stamps file changes, has passed the change time of `file`
// (the signer cache keeps no file changed in the current tick); false when it does not within
// 20 s or the file is missing.
inline bool change_time_passed(const std::filesystem::path &file) {
  bool missing = false;
  const bool passed = testing_support::eventually(
      [&] {
        struct stat st {};
        timespec now{};
        if (::stat(file.c_str(), &st) != 0) return missing = true;
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return st.st_ctim.tv_sec < now.tv_sec ||
               (st.st_ctim.tv_sec == now.tv_sec && st.st_ctim.tv_nsec < now.tv_nsec);
      },
      std::chrono::seconds(20), std::chrono::milliseconds(2));
  return passed && !missing;
}

}  // namespace quelt::agent::testing
