// Decoding the arguments of one page call: named arguments from the JSON object of the request
// body, the binary body, and the shared states a command needs. Each failure is the text that
// the call is rejected with; the dispatcher stops at the first one, so the body never runs with
// a bad argument.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/ipc_body.hpp"
#include "base/json_view.hpp"
#include "base/result.hpp"
#include "framework/application.hpp"
#include "framework/invoke.hpp"

namespace quelt::commands {

// "invalid args `<key>` for command `<command>`: <reason>"
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason);
// "command <command> missing required key <key>"
std::string missing_key_reason(std::string_view command, std::string_view key);
// "command <command> expected a value for key <key> but the IPC call used a bytes payload"
std::string bytes_payload_reason(std::string_view command, std::string_view key);
// The rejection of a call whose shared state has not been registered.
std::string missing_state_text(std::string_view command, std::string_view key);

class CommandArgs {
 public:
  CommandArgs(const framework::InvokeCall &call, framework::Application app)
      : call_(&call), app_(std::move(app)) {}

  const std::string &command() const { return call_->command; }
  const framework::InvokeCall &call() const { return *call_; }
  const framework::Application &app() const { return app_; }

  Result<std::string> text(std::string_view key) const;
  Result<bool> flag(std::string_view key) const;
  Result<std::uint64_t> unsigned_int(std::string_view key) const;
  // Any JSON value, null included; absent is an error.
  Result<nlohmann::ordered_json> any(std::string_view key) const;

  // Optional forms: absent and null both give nothing.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::optional<bool>> optional_flag(std::string_view key) const;
  Result<std::optional<std::uint64_t>> optional_unsigned_int(std::string_view key) const;
  Result<std::optional<nlohmann::ordered_json>> optional_any(std::string_view key) const;

  // A command record read with its `from_json(JsonView, R&)`.
  template <class R>
  Result<R> record(std::string_view key) const {
    QUELT_TRY(value, member(key));
    R out{};
    Status read = from_json(json_io::JsonView(*value), out);
    if (!read.ok()) return make_error(invalid_args_text(command(), key, read.error()));
    return out;
  }
  // A value read by `reader(JsonView)`, which gives Result<T>.
  template <class Reader>
  auto read_with(std::string_view key, Reader reader) const
      -> decltype(reader(std::declval<const json_io::JsonView &>())) {
    QUELT_TRY(value, member(key));
    auto read = reader(json_io::JsonView(*value));
    if (!read.ok()) return make_error(invalid_args_text(command(), key, read.error()));
    return read;
  }

  // The binary body: raw bytes, or the bytes of a Base64 text, as they came; or a JSON string of
  // Base64 or array of bytes.
  Result<BodyBytes> body() const;

  template <class T>
  Result<std::shared_ptr<T>> state(std::string_view key) const {
    auto found = app_.state<T>();
    if (!found) return make_error(missing_state_text(command(), key));
    return found;
  }

 private:
  // The member `key` of the JSON object body: absent (and not null) gives nothing.
  Result<const nlohmann::ordered_json *> member(std::string_view key) const;
  Result<const nlohmann::ordered_json *> optional_member(std::string_view key) const;

  const framework::InvokeCall *call_;
  framework::Application app_;
};

}  // namespace quelt::commands
