// Small helpers for command bodies: the common answers.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "commands/command_table.hpp"

namespace quelt::commands {

using Reply = Result<CommandReply>;

// Resolves with JSON null.
inline Reply nothing() {
  return CommandReply(std::monostate());
}

// Resolves with JSON null, or rejects with the error.
inline Reply status_reply(Status status) {
  QUELT_CHECK(status);
  return nothing();
}

// Resolves with the JSON value.
inline Reply json_reply(nlohmann::ordered_json value) {
  return CommandReply(std::move(value));
}

// Resolves with the bytes (as Base64 text), or rejects with the error.
inline Reply bytes_reply(Result<Bytes> bytes) {
  QUELT_TRY(data, bytes);
  return CommandReply(std::move(data));
}

}  // namespace quelt::commands
