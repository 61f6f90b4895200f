/*
 * Turns the arguments of one page call into typed values, or into the text the call is rejected
 * with. The required and the optional readers all start from optional_member, which looks the key
 * up in the JSON body; member makes absence an error, while the optional readers take absence or
 * null as nothing. The pointers handed between them point into the call's own body, so they are
 * good only as long as that call lives.
 */
#include "commands/command_args.hpp"

#include <fmt/format.h>

#include "base/json_kinds.hpp"

namespace quelt::commands {

// The parameters come command first, but the text names the key first; swapped arguments would
// still compile.
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}

std::string missing_state_text(std::string_view command, std::string_view key) {
  return fmt::format("state `{}` for command `{}` is not registered", key, command);
}

// Has three outcomes: an error for a bytes body, a null pointer for an absent key, and otherwise a
// pointer to the member. A member holding JSON null gives a non-null pointer, so callers have to
// test for that themselves.
Result<const nlohmann::ordered_json *> CommandArgs::optional_member(std::string_view key) const {
  if (std::holds_alternative<framework::Bytes>(call_->body))
    return make_error(invalid_args_text(command(), key, bytes_payload_reason(command(), key)));
  // Only an object has members; a Base64 text kept as its bytes is a string.
  const auto *json = std::get_if<nlohmann::ordered_json>(&call_->body);
  // A body that is not an object counts as having no members: optional readers then give nothing,
  // and required ones report the missing key.
  if (!json || !json->is_object()) return static_cast<const nlohmann::ordered_json *>(nullptr);
  auto it = json->find(std::string(key));
  if (it == json->end()) return static_cast<const nlohmann::ordered_json *>(nullptr);
  return &*it;
}

Result<const nlohmann::ordered_json *> CommandArgs::member(std::string_view key) const {
  QUELT_TRY(found, optional_member(key));
  // Tests the pointer, not the value, so a JSON null passes as present.
  if (!found)
    return make_error(invalid_args_text(command(), key, missing_key_reason(command(), key)));
  return found;
}

Result<std::string> CommandArgs::text(std::string_view key) const {
  return read_with(key, json_io::read_text);
}

Result<bool> CommandArgs::flag(std::string_view key) const {
  return read_with(key, json_io::read_flag);
}

Result<std::uint64_t> CommandArgs::unsigned_int(std::string_view key) const {
  return read_with(key, json_io::read_u64);
}

// Returns a copy, which may outlive the call.
Result<nlohmann::ordered_json> CommandArgs::any(std::string_view key) const {
  QUELT_TRY(value, member(key));
  return *value;
}

namespace {

// The optional form of a reader: absent or null gives nothing.
template <class T, class Reader>
Result<std::optional<T>> read_optional(const CommandArgs &args,
                                       Result<const nlohmann::ordered_json *> found,
                                       std::string_view key, Reader reader) {
  // The lookup is done by the caller and passed in, because optional_member is private and this is
  // a free function.
  QUELT_TRY(value, found);
  if (!value || value->is_null()) return std::optional<T>();
  auto read = reader(json_io::JsonView(*value));
  // A value of the wrong kind is still an error; being optional excuses only absence and null.
  if (!read.ok()) return make_error(invalid_args_text(args.command(), key, read.error()));
  return std::optional<T>(std::move(read).value());
}

}  // namespace

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  return read_optional<std::string>(*this, optional_member(key), key, json_io::read_text);
}

Result<std::optional<bool>> CommandArgs::optional_flag(std::string_view key) const {
  return read_optional<bool>(*this, optional_member(key), key, json_io::read_flag);
}

Result<std::optional<std::uint64_t>> CommandArgs::optional_unsigned_int(
    std::string_view key) const {
  return read_optional<std::uint64_t>(*this, optional_member(key), key, json_io::read_u64);
}

Result<std::optional<nlohmann::ordered_json>> CommandArgs::optional_any(
    std::string_view key) const {
  QUELT_TRY(found, optional_member(key));
  if (!found || found->is_null()) return std::optional<nlohmann::ordered_json>();
  return std::optional<nlohmann::ordered_json>(*found);
}

// The body has no key, so an error here goes out without the "invalid args" wrapping.
Result<BodyBytes> CommandArgs::body() const {
  return framework::invoke_body_bytes(call_->body);
}

}  // namespace quelt::commands
