// One run of the crash writer that ends with SIGKILL at a random moment: after a random number
// of versions were reported written, and a random pause of at most a few milliseconds after that.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "tests/support/child_process.hpp"

namespace quelt::crash_testing {

struct KillRun {
  std::optional<std::string> first_line;   // the writer's first line when it is not "done <n>"
  std::optional<std::uint64_t> last_done;  // the last version reported written
};

// Starts `crash_writer <kind> <folder> <first>`, waits for `min_done` to `min_done + 4` versions
// (any that the writer reports), pauses up to 3 ms and kills it. Output the writer produced
// before the kill is read to its end, so `last_done` is the last version it reported.
inline KillRun kill_at_random(std::mt19937 &random, const std::string &kind,
                              const std::filesystem::path &folder, std::uint64_t first,
                              int min_done = 0) {
  testing_support::ChildProcess child(
      {QUELT_CRASH_WRITER, kind, folder.string(), std::to_string(first)});
  EXPECT_TRUE(child.started());
  KillRun run;
  auto take = [&](const std::string &line) {
    if (line.rfind("done ", 0) == 0)
      run.last_done = std::stoull(line.substr(5));
    else if (!run.first_line)
      run.first_line = line;
  };
  const int wanted = min_done + std::uniform_int_distribution<int>(0, 4)(random);
  for (int done = 0; done < wanted;) {
    auto line = child.read_line(std::chrono::seconds(60));
    if (!line) {
      ADD_FAILURE() << "the writer ended or stalled";
      break;
    }
    take(*line);
    if (line->rfind("done ", 0) == 0) ++done;
  }
  std::this_thread::sleep_for(
      std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
  child.kill_now();
  while (auto line = child.read_line(std::chrono::seconds(10))) take(*line);
  return run;
}

// A generator seeded from the clock, with the seed in the test's output for a rerun.
inline std::mt19937 seeded_random() {
  const auto seed =
      static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::printf("random seed %u\n", seed);
  return std::mt19937(seed);
}

}  // namespace quelt::crash_testing
