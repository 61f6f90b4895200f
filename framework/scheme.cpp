/*
 * Delivers at most one response per scheme request through a State shared by all copies of the
 * responder. The last copy to go sends a plain-text error if nobody has responded.
 */
#include "framework/scheme.hpp"

#include <atomic>

namespace quelt::framework {

SchemeResponse text_response(int status, std::string_view text) {
  SchemeResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body.assign(text.begin(), text.end());
  return r;
}

struct SchemeResponder::State {
  Sink sink;
  std::atomic<bool> answered{false};

  bool deliver(SchemeResponse response) {
    // The flag is set before the sink runs, so answered() can be true while the response is still
    // being delivered.
    if (answered.exchange(true)) return false;
    if (sink) sink(std::move(response));
    return true;
  }
  ~State() {
    if (!answered.load()) deliver(text_response(kSchemeDroppedStatus, kSchemeDroppedText));
  }
};

SchemeResponder::SchemeResponder() : SchemeResponder(Sink()) {}
SchemeResponder::SchemeResponder(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

bool SchemeResponder::respond(SchemeResponse response) const {
  return state_->deliver(std::move(response));
}
bool SchemeResponder::answered() const {
  return state_->answered.load();
}

}  // namespace quelt::framework
