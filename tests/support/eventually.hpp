// Waiting in a test for what another thread or process makes true, by looking again until it
// holds: the limit is generous (a busy machine may take long), and the wait ends as soon as the
// condition holds, so no test sleeps a fixed time in its place.
#pragma once

#include <chrono>
#include <thread>

namespace quelt::testing_support {

// Calls `done` every `pause` until it gives true or `limit` has passed, and gives its last
// answer (a condition that comes true at the limit still counts).
template <class Done>
bool eventually(Done &&done, std::chrono::milliseconds limit = std::chrono::seconds(20),
                std::chrono::milliseconds pause = std::chrono::milliseconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(pause);
  }
  return true;
}

}  // namespace quelt::testing_support
