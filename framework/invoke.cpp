/*
 * Answers page calls exactly once and reads their bodies. Copies of a responder share one State,
 * whose atomic flag picks the single winning answer. JSON answers go through State::deliver, while
 * byte answers may take a separate sink but claim the same flag.
 */
#include "framework/invoke.hpp"

#include <atomic>

#include "base/ipc_body.hpp"
#include "base/json_parse.hpp"

namespace quelt::framework {

struct InvokeResponder::State {
  Sink sink;
  BytesSink bytes_sink;
  std::atomic<bool> answered{false};

  bool deliver(InvokeAnswer answer) {
    // exchange sets the flag and returns its old value in one step, so of two threads answering
    // together just one gets false and goes on to the sink.
    if (answered.exchange(true)) return false;
    if (sink) sink(std::move(answer));
    return true;
  }
  ~State() {
    // Runs on whichever thread releases the last copy, so the sink may be called there.
    if (!answered.load()) deliver(InvokeAnswer{false, nlohmann::json(kInvokeDroppedText).dump()});
  }
};

InvokeResponder::InvokeResponder() : InvokeResponder(Sink()) {}
InvokeResponder::InvokeResponder(Sink sink) : InvokeResponder(std::move(sink), BytesSink()) {}
InvokeResponder::InvokeResponder(Sink sink, BytesSink bytes_sink)
    : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->bytes_sink = std::move(bytes_sink);
}

bool InvokeResponder::resolve(const nlohmann::json &value) const {
  return state_->deliver(InvokeAnswer{true, value.dump()});
}
bool InvokeResponder::resolve(const nlohmann::ordered_json &value) const {
  return state_->deliver(InvokeAnswer{true, value.dump()});
}
bool InvokeResponder::resolve_json_text(std::string json_text) const {
  return state_->deliver(InvokeAnswer{true, std::move(json_text)});
}
bool InvokeResponder::resolve_bytes(Bytes bytes) const {
  // Without a byte sink the bytes become a JSON string and take the ordinary path.
  if (!state_->bytes_sink) return resolve_json_text(bytes_to_json_base64(bytes));
  // This path bypasses deliver, so it has to claim the flag itself; a later reject then returns
  // false.
  if (state_->answered.exchange(true)) return false;
  state_->bytes_sink(std::move(bytes));
  return true;
}
bool InvokeResponder::reject(const nlohmann::json &value) const {
  return state_->deliver(InvokeAnswer{false, value.dump()});
}
bool InvokeResponder::answered() const {
  return state_->answered.load();
}

Result<BodyBytes> invoke_body_bytes(const InvokeBody &body) {
  if (const auto *raw = std::get_if<Bytes>(&body)) return ipc_body_bytes(ByteView(*raw));
  if (const auto *text = std::get_if<Base64TextBody>(&body))
    return ipc_body_bytes(ByteView(text->bytes));
  // The two byte alternatives are ruled out above, so the JSON value is what remains.
  return ipc_body_bytes(std::get<nlohmann::ordered_json>(body));
}

std::string command_not_found_text(const std::string &command) {
  return "Command " + command + " not found";
}

Result<nlohmann::ordered_json> json_invoke_arguments(std::string_view text) {
  auto args = json_io::parse_ordered_json(text);
  if (!args.ok()) return make_error("IPC arguments are not JSON: " + args.error());
  return args;
}

}  // namespace quelt::framework
