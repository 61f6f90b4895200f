#include "transport/detail/runner.hpp"

#include <exception>

#include "base/log.hpp"

namespace quelt::transport::detail {

std::shared_ptr<Runner> Runner::start() {
  std::shared_ptr<Runner> r(new Runner());
  r->state_ = std::make_shared<State>();
  // The thread keeps the io_context alive on its own, so the runner may be released from
  // inside one of its handlers.
  r->thread_ = std::thread([state = r->state_] {
    for (;;) {
      try {
        state->io.run();
        return;
      } catch (const std::exception &e) {
        QLOG_ERROR("quelt_transport", "transport loop: unexpected exception: {}", e.what());
      }
    }
  });
  r->thread_id_ = r->thread_.get_id();
  return r;
}

Runner::~Runner() {
  state_->work.reset();
  state_->io.stop();
  if (thread_.joinable()) {
    if (on_thread())
      thread_.detach();
    else
      thread_.join();
  }
}

}  // namespace quelt::transport::detail
