/*
 * Checks small helpers that filter, split or select from collections, mostly by mixing entries to
 * keep with near misses that must be dropped. Each test calls one helper directly, and they share
 * no state.
 */
#include "base/collections.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "base/bytes.hpp"

namespace quelt {
namespace {

using nlohmann::json;

TEST(DecodeBase64Keys, KeepsOnlyCanonical32ByteKeys) {
  Bytes raw(32);
  for (int i = 0; i < 32; ++i) raw[i] = static_cast<std::uint8_t>(i * 7);
  const std::string key = base64_encode(raw);  // 44 characters, one "="
  ASSERT_EQ(key.size(), 44u);
  // 48 bytes encode to 64 characters without padding, so this text is valid base64 and only its
  // length rules it out.
  Bytes long_raw(48, 1);

  std::vector<std::string> texts = {
      " \n" + key + "\r\n\t",                         // trimmed: kept
      "\xE3\x80\x80" + key + "\xC2\xA0\xE2\x80\xA8",  // Unicode white space: kept
      key.substr(0, 43),                              // padding missing
      base64_encode(long_raw),                        // 48 bytes
      key.substr(0, 10) + "*" + key.substr(11),       // outside the alphabet
      "\xE2\x80\x8B" + key,                           // zero-width space is not white space
      "",
  };
  auto keys = decode_base64_keys(texts);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(std::equal(keys[0].begin(), keys[0].end(), raw.begin()));
  // The two padded texts decode to the same key, so duplicates are kept, not merged.
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_TRUE(decode_base64_keys({}).empty());
}

TEST(CollectJsonStrings, SkipsOtherElements) {
  json array = json::parse(R"(["a", 1, null, "b", ["c"], {"d":"e"}])");
  EXPECT_EQ(collect_json_strings(array.get_ref<const json::array_t &>()),
            (std::vector<std::string>{"a", "b"}));
}

// Leading, trailing and doubled separators give no empty segments, and ".." is returned as it
// stands, not resolved.
TEST(SplitPathSegments, CutsAtBothSeparators) {
  struct Case {
    std::string_view text;
    std::vector<std::string> segments;
  };
  const Case cases[] = {
      {"/a\\\\b/", {"a", "b"}}, {"a/b\\c", {"a", "b", "c"}}, {"//\\/", {}}, {"", {}},
      {"..", {".."}},
  };
  for (const auto &c : cases) EXPECT_EQ(split_path_segments(c.text), c.segments) << c.text;
}

struct PendingCall {
  std::string page_id;
};

// Page ids are compared by exact case, so "P2" counts as another page than "p2".
TEST(StalePageCallIds, ListsCallsOfOtherPages) {
  std::map<std::string, PendingCall> none;
  EXPECT_TRUE(stale_page_call_ids(none, "p2").empty());
  std::unordered_map<std::string, PendingCall> calls = {
      {"c1", {"p1"}}, {"c2", {"p2"}}, {"c3", {"p0"}}, {"c4", {"P2"}}};
  auto ids = stale_page_call_ids(calls, "p2");
  // An unordered_map has no fixed iteration order, so the ids are sorted before comparing.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"c1", "c3", "c4"}));
  std::map<std::string, PendingCall> current = {{"c2", {"p2"}}};
  EXPECT_TRUE(stale_page_call_ids(current, "p2").empty());
  // The helper only lists the stale calls; removing them is left to the caller.
  EXPECT_EQ(calls.size(), 4u);
}

TEST(CollectToolNames, ViewsIntoTheDescriptors) {
  json tools = json::parse(R"([{"name":"a"}, {"name":5}, {"title":"x"}, "name", {"name":"b"}])");
  const auto &list = tools.get_ref<const json::array_t &>();
  auto names = collect_tool_names(list);
  ASSERT_EQ(names, (std::vector<std::string_view>{"a", "b"}));
  // Equal addresses show that the names point into the JSON strings. They are valid only while
  // those descriptors live unchanged.
  EXPECT_EQ(names[0].data(), list[0]["name"].get_ref<const std::string &>().data());
}

}  // namespace
}  // namespace quelt
