#include "quelt-mcp/pending_requests.hpp"

#include <nlohmann/json.hpp>

#include "base/json_parse.hpp"

namespace quelt::mcp {

namespace {

using nlohmann::json;

// The line's value when it is exactly one JSON object (of at most 127 nested levels).
std::optional<json> object_of(std::string_view line) {
  auto value = json_io::parse_json(line);
  if (!value.ok() || !value->is_object()) return std::nullopt;
  return std::move(value).value();
}

}  // namespace

void PendingRequests::note_request(std::string_view line) {
  auto value = object_of(line);
  if (!value) return;
  auto method = value->find("method");
  auto id = json_io::member_text(line, "id");
  if (!id || method == value->end() || !method->is_string()) return;
  entries_[std::string(*id)] = method->get<std::string>();
}

void PendingRequests::note_answer(std::string_view line) {
  // The shell's answer wraps what a page gave (a tool's result, its input schema) in a few
  // levels of its own, so it may nest deeper than a request may: it is checked, not built.
  if (!json_io::is_json_text(line) || json_io::member_text(line, "method")) return;
  if (auto id = json_io::member_text(line, "id")) entries_.erase(std::string(*id));
}

std::optional<std::string> PendingRequests::method_of(std::string_view key) const {
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> PendingRequests::take_error_answers(std::string_view reason) {
  auto entries = std::move(entries_);
  entries_.clear();
  std::vector<std::string> answers;
  answers.reserve(entries.size());
  for (const auto &[key, method] : entries) answers.push_back(error_answer(key, method, reason));
  return answers;
}

std::string error_answer(std::string_view id_key, std::string_view method,
                         std::string_view reason) {
  std::string message = "Quelt Desktop: " + std::string(reason);
  if (method == "tools/call")
    message +=
        " before the answer arrived. The call may or may not have run; check the current state "
        "before retrying.";
  else
    message += ".";
  // The id goes out as the text it came in with (a number keeps all its digits); a key that is
  // not one JSON value gives null.
  const std::string id = json_io::parse_json(id_key).ok() ? std::string(id_key) : "null";
  json error = {{"code", -32603}, {"message", message}};
  return R"({"error":)" + error.dump() + R"(,"id":)" + id + R"(,"jsonrpc":"2.0"})" + "\n";
}

}  // namespace quelt::mcp
