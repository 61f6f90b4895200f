// Limits for the steps of a long test. Each step names what it waits for and gets a limit of
// its own, which the waits inside it take; a watchdog thread follows the step in progress. A
// step that runs past its limit and a grace (in which the wait inside ends by its own limit and
// fails with its own message) is named on the standard error with what it waited for and the
// time of every step before it; the processes handed over are ended and the program exits with
// a failure. So the test's outer limit (ctest's) never ends the program without a word, as long
// as the limits of all the steps and one grace fit in it, which fits() tells.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quelt::testing_support {

class StepLimits {
 public:
  using Clock = std::chrono::steady_clock;

  // `total`: the outer limit the steps must fit in; `grace`: how long past its limit a step
  // may take before the watchdog ends the program.
  explicit StepLimits(std::chrono::seconds total,
                      std::chrono::seconds grace = std::chrono::seconds(25))
      : total_(total), grace_(grace), watchdog_([this] { watch(); }) {}
  ~StepLimits() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    watchdog_.join();
  }
  StepLimits(const StepLimits &) = delete;
  StepLimits &operator=(const StepLimits &) = delete;

  // Starts a step, ending the one before; gives its limit for the waits in it.
  std::chrono::milliseconds step(std::string what, std::chrono::milliseconds limit) {
    {
      std::lock_guard lock(mutex_);
      close_current(Clock::now());
      steps_.push_back({std::move(what), limit, Clock::now(), {}});
      sum_ += limit;
    }
    cv_.notify_all();
    return limit;
  }

  // What is left of the current step's limit (at least a second, so that a wait that starts
  // late still looks once), for waits that share the step.
  std::chrono::milliseconds left() const {
    std::lock_guard lock(mutex_);
    if (steps_.empty()) return std::chrono::seconds(1);
    const auto end = steps_.back().start + steps_.back().limit;
    return std::max<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()),
        std::chrono::seconds(1));
  }

  // Ends the step in progress (nothing is watched until the next one).
  void done() {
    std::lock_guard lock(mutex_);
    close_current(Clock::now());
  }

  // What a wait of the current step that ran out says: "<step>: not within N s".
  std::string failed() const {
    std::lock_guard lock(mutex_);
    if (steps_.empty()) return "no step";
    const auto &s = steps_.back();
    return s.what + ": not within " + std::to_string(whole_seconds(s.limit)) + " s";
  }

  // Run by the watchdog when a step overruns, before the program exits: ends the processes the
  // test started (which would otherwise outlive it).
  void on_overrun(std::function<void()> stop) {
    std::lock_guard lock(mutex_);
    stops_.push_back(std::move(stop));
  }

  // Whether the limits of the steps so far and one grace fit in the outer limit.
  bool fits() const {
    std::lock_guard lock(mutex_);
    return sum_ + grace_ <= total_;
  }
  std::string sum_text() const {
    std::lock_guard lock(mutex_);
    return std::to_string(whole_seconds(sum_)) + " s of limits and " +
           std::to_string(whole_seconds(grace_)) + " s of grace for an outer limit of " +
           std::to_string(whole_seconds(total_)) + " s";
  }

  // Every step with the time it took (or has taken so far) and its limit.
  std::string times() const {
    std::lock_guard lock(mutex_);
    return times_locked(Clock::now());
  }

 private:
  struct Step {
    std::string what;
    std::chrono::milliseconds limit;
    Clock::time_point start;
    Clock::time_point end;  // the epoch while it runs
  };

  static double seconds(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 1000.0;
  }
  static long whole_seconds(std::chrono::milliseconds d) {
    return static_cast<long>(d.count() / 1000);
  }

  void close_current(Clock::time_point now) {
    if (!steps_.empty() && steps_.back().end == Clock::time_point{}) steps_.back().end = now;
  }

  std::string times_locked(Clock::time_point now) const {
    std::string out;
    char line[64];
    for (const auto &s : steps_) {
      const auto end = s.end == Clock::time_point{} ? now : s.end;
      std::snprintf(line, sizeof line, ": %.1f s of %ld s\n", seconds(end - s.start),
                    whole_seconds(s.limit));
      out += "  " + s.what + line;
    }
    return out;
  }

  void watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (steps_.empty() || steps_.back().end != Clock::time_point{}) {
        cv_.wait(lock);
        continue;
      }
      const std::size_t index = steps_.size();
      const auto deadline = steps_.back().start + steps_.back().limit + grace_;
      cv_.wait_until(lock, deadline, [&] {
        return stopping_ || steps_.size() != index || steps_.back().end != Clock::time_point{};
      });
      if (stopping_ || steps_.size() != index || steps_.back().end != Clock::time_point{}) continue;
      const std::string report = "step overran its limit and " +
                                 std::to_string(whole_seconds(grace_)) +
                                 " s of grace, the test ends here: " + steps_.back().what +
                                 "\nsteps:\n" + times_locked(Clock::now());
      std::fputs(report.c_str(), stderr);
      std::fflush(stderr);
      for (auto &stop : stops_) stop();
      ::_exit(1);
    }
  }

  const std::chrono::milliseconds total_;
  const std::chrono::milliseconds grace_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Step> steps_;
  std::vector<std::function<void()>> stops_;
  std::chrono::milliseconds sum_{0};
  bool stopping_ = false;
  std::thread watchdog_;
};

}  // namespace quelt::testing_support
