/*
 * Starts the two thread pools in the constructor, while the event loop waits for a thread to enter
 * run_loop(); once stopped, the loop never runs again.
 */
#include "base/async/runtime.hpp"

#include <algorithm>

namespace quelt::async {

namespace {
std::size_t worker_count(std::size_t asked) {
  if (asked != 0) return asked;
  // hardware_concurrency() may return 0 when the count is unknown; that becomes 2 here.
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : loop_(1),
      loop_guard_(asio::make_work_guard(loop_)),
      workers_(worker_count(options.workers)),
      blocking_(std::max<std::size_t>(1, options.blocking_threads)) {}

Runtime::~Runtime() {
  stop_loop();
  // Both pools are told to stop before either join, so neither takes up queued work while the
  // other finishes.
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
}

void Runtime::post(std::function<void()> fn) {
  asio::post(loop_, std::move(fn));
}

void Runtime::run_loop() {
  if (stopped_.load()) return;
  loop_thread_.store(std::this_thread::get_id());
  loop_.run();
  // The default id matches no running thread, so in_loop_thread() is false everywhere again.
  loop_thread_.store(std::thread::id());
}

void Runtime::stop_loop() {
  stopped_.store(true);
  loop_guard_.reset();
  loop_.stop();
}

bool Runtime::in_loop_thread() const {
  return loop_thread_.load() == std::this_thread::get_id();
}

Runtime &runtime() {
  // Never destroyed: threads of the pools may still run while static objects are torn down.
  static Runtime *rt = new Runtime();
  return *rt;
}

}  // namespace quelt::async
