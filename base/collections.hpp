// Small list-building helpers that several subsystems call. Each is a pure function of its
// inputs: none keeps state, logs or fails.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

using Key32 = std::array<std::uint8_t, 32>;

// Removes white space at both ends (ASCII white space and every other Unicode White_Space
// character), decodes the rest as canonical padded Base64 and keeps it when it gives exactly
// 32 bytes. Other texts are left out; the keys keep the order of their texts.
std::vector<Key32> decode_base64_keys(std::span<const std::string> texts);

// The elements that are JSON strings, in order; other elements are skipped.
std::vector<std::string> collect_json_strings(std::span<const nlohmann::json> elements);

// Cuts the text at every "/" and "\", leaving out empty pieces.
std::vector<std::string> split_path_segments(std::string_view text);

// The `name` of every descriptor that is an object whose `name` is a string, in order. The
// views point into the descriptors and must not outlive them.
std::vector<std::string_view> collect_tool_names(std::span<const nlohmann::json> descriptors);

// The ids of the pending page calls whose page id differs byte for byte from `page_id`. `Table`
// maps a call id to a pending call with a `page_id` member; it is not changed. The order is the
// table's own.
template <class Table>
std::vector<std::string> stale_page_call_ids(const Table &table, std::string_view page_id) {
  std::vector<std::string> ids;
  for (const auto &[call_id, call] : table) {
    if (call.page_id != page_id) ids.emplace_back(call_id);
  }
  return ids;
}

}  // namespace quelt
