/*
 * Each function builds a new list in one forward pass and silently drops what does not fit, so
 * results cannot be matched to inputs by index.
 */
#include "base/collections.hpp"

#include <algorithm>

#include "base/bytes.hpp"
#include "base/white_space.hpp"

namespace quelt {

std::vector<Key32> decode_base64_keys(std::span<const std::string> texts) {
  std::vector<Key32> keys;
  for (const auto &text : texts) {
    auto bytes = base64_decode(trim_white_space(text));
    // Checked before the copy, which writes every decoded byte into an array with room for 32.
    if (!bytes.ok() || bytes->size() != 32) continue;
    Key32 key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    keys.push_back(key);
  }
  return keys;
}

std::vector<std::string> collect_json_strings(std::span<const nlohmann::json> elements) {
  std::vector<std::string> out;
  for (const auto &element : elements) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

std::vector<std::string> split_path_segments(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // For "a//b", start goes 0, 2, 3, then 5, past the size of 4, which ends the loop.
  while (start <= text.size()) {
    size_t cut = text.find_first_of("/\\", start);
    if (cut == std::string_view::npos) cut = text.size();
    if (cut > start) out.emplace_back(text.substr(start, cut - start));
    start = cut + 1;
  }
  return out;
}

std::vector<std::string_view> collect_tool_names(std::span<const nlohmann::json> descriptors) {
  std::vector<std::string_view> out;
  for (const auto &descriptor : descriptors) {
    if (!descriptor.is_object()) continue;
    auto name = descriptor.find("name");
    if (name != descriptor.end() && name->is_string()) {
      // get_ref refers to the string inside the descriptor; a view of a copy would dangle.
      out.push_back(name->get_ref<const std::string &>());
    }
  }
  return out;
}

}  // namespace quelt
