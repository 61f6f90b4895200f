// The requests that went from the agent client to the shell and have not been answered yet, so
// that the relay can answer them itself when the connection to the shell ends. A request is
// keyed by the text of its "id" as the client wrote it (the number 7 and the text "7" are
// different keys, and so are two integers beyond 64 bits that a double would not tell apart);
// the shell echoes that text in its answer, which removes the entry. It remembers its method.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quelt::mcp {

// Why the relay answers pending requests itself.
inline constexpr std::string_view kShellEnded = "Quelt ended the connection";
inline constexpr std::string_view kConnectionLost = "lost the connection to Quelt";

class PendingRequests {
 public:
  // A line from the client: a JSON object with an "id" and a text "method" is recorded (a
  // second request with the same id replaces the method); anything else changes nothing.
  void note_request(std::string_view line);
  // A line from the shell: a JSON object with an "id" and no "method" removes that id's entry.
  void note_answer(std::string_view line);

  std::size_t size() const { return entries_.size(); }
  // The method recorded under an id key (the id's text).
  std::optional<std::string> method_of(std::string_view key) const;

  // Empties the table: one error answer line (with its line feed) per entry, in no order.
  std::vector<std::string> take_error_answers(std::string_view reason);

 private:
  std::unordered_map<std::string, std::string> entries_;
};

// The relay's own answer to a pending request: {"error":{"code":-32603,"message":...},"id":...,
// "jsonrpc":"2.0"} and a line feed. The id is its key's text (null when the key is not JSON);
// a "tools/call" gets the message's long form, which tells that the call may have run.
std::string error_answer(std::string_view id_key, std::string_view method, std::string_view reason);

}  // namespace quelt::mcp
