#include "base/collections.hpp"

#include <algorithm>

#include "base/bytes.hpp"

namespace quelt {

namespace {

// White_Space characters, UTF-8 encoded.
constexpr std::string_view kWhiteSpace[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::string_view trim_white_space(std::string_view text) {
  bool trimmed = true;
  while (trimmed && !text.empty()) {
    trimmed = false;
    for (auto ws : kWhiteSpace) {
      if (text.starts_with(ws)) {
        text.remove_prefix(ws.size());
        trimmed = true;
      }
      if (text.ends_with(ws)) {
        text.remove_suffix(ws.size());
        trimmed = true;
      }
    }
  }
  return text;
}

}  // namespace

std::vector<Key32> decode_base64_keys(std::span<const std::string> texts) {
  std::vector<Key32> keys;
  for (const auto &text : texts) {
    auto bytes = base64_decode(trim_white_space(text));
    if (!bytes || bytes->size() != 32) continue;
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
      out.push_back(name->get_ref<const std::string &>());
    }
  }
  return out;
}

}  // namespace quelt
