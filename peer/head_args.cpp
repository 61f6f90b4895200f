/*
 * Looks up request arguments by name and accepts them only in the expected JSON type, without
 * conversion. The readers share one lookup that gives null for a missing member, so absence and a
 * wrong type take the same path: an error, a default or an empty list.
 */
#include "peer/head_args.hpp"

#include <nlohmann/json.hpp>

#include "base/collections.hpp"
#include "peer/constants.hpp"

namespace quelt::peer {

namespace {
// The pointer leads into `head`, so it is valid only while `head` lives unchanged.
const Json *member(const Json &head, std::string_view name) {
  if (!head.is_object()) return nullptr;
  auto it = head.find(name);
  return it == head.end() ? nullptr : &*it;
}
}  // namespace

Result<std::string> required_str(const Json &head, std::string_view name) {
  const Json *value = member(head, name);
  if (!value || !value->is_string()) return make_error("missing " + std::string(name));
  return value->get<std::string>();
}

std::string alpn_or_default(const Json &head) {
  const Json *value = member(head, "alpn");
  if (value && value->is_string()) {
    const auto &text = value->get_ref<const std::string &>();
    if (!text.empty()) return text;
  }
  return std::string(kSyncAlpn);
}

// The number 1 or the string "true" gives the fallback.
bool flag_or(const Json &head, std::string_view name, bool fallback) {
  const Json *value = member(head, name);
  if (value && value->is_boolean()) return value->get<bool>();
  return fallback;
}

std::vector<std::string> string_items(const Json &head, std::string_view name) {
  const Json *value = member(head, name);
  if (!value || !value->is_array()) return {};
  // Rebuilt as nlohmann::json, the element type passed on below: ["a", 5, "b"] arrives there as
  // "a", null, "b".
  std::vector<nlohmann::json> items;
  items.reserve(value->size());
  for (const auto &item : *value) {
    // Only strings are kept; the others need not be copied whole.
    items.push_back(item.is_string() ? nlohmann::json(item.get<std::string>())
                                     : nlohmann::json(nullptr));
  }
  return collect_json_strings(items);
}

}  // namespace quelt::peer
