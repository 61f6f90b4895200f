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
  auto id = value->find("id");
  auto method = value->find("method");
  if (id == value->end() || method == value->end() || !method->is_string()) return;
  entries_[id->dump()] = method->get<std::string>();
}

void PendingRequests::note_answer(std::string_view line) {
  auto value = object_of(line);
  if (!value || value->contains("method")) return;
  auto id = value->find("id");
  if (id != value->end()) entries_.erase(id->dump());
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
  auto id = json_io::parse_json(id_key);
  // nlohmann's plain object keeps its members sorted, which is the order of this answer.
  json answer = {{"error", {{"code", -32603}, {"message", message}}},
                 {"id", id.ok() ? std::move(id).value() : json(nullptr)},
                 {"jsonrpc", "2.0"}};
  return answer.dump() + "\n";
}

}  // namespace quelt::mcp
