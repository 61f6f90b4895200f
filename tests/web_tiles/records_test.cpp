// The readers of the page's tile layout: rectangles, tile URLs and the layout list.
#include "web_tiles/records.hpp"

#include <gtest/gtest.h>

using nlohmann::ordered_json;
using namespace quelt::web_tiles;

namespace {

// Takes JSON values rather than numbers, so a test can pass a string, null, a fraction or an
// oversized integer as a side.
ordered_json rect(ordered_json x, ordered_json y, ordered_json w, ordered_json h) {
  return {{"x", x}, {"y", y}, {"w", w}, {"h", h}};
}

// Builds an entry that parses as it stands, so each test spoils one field. The clip is 50 shorter
// than the frame, which shows up any mix-up of the two.
ordered_json tile(std::string id, std::string url, bool visible = true) {
  return {{"id", id},
          {"url", url},
          {"frame", rect(10, 20, 300, 200)},
          {"clip", rect(10, 20, 300, 150)},
          {"visible", visible}};
}

// The 100000 limit applies to the raw number: 100000.4 is refused although it would round to
// 100000. A size's sign is judged after rounding: -0.4 becomes 0 and passes, -0.6 becomes -1 and
// is refused.
TEST(TileRecords, RectanglesAreCheckedBeforeRounding) {
  struct Case {
    ordered_json value;
    std::optional<TileRect> expected;
  };
  // The largest unsigned 64-bit value must be refused as out of range, not wrap round to -1. A
  // missing side or a wrong type voids the whole rectangle.
  const Case cases[] = {
      {rect(1, -2, 3, 4), TileRect{1, -2, 3, 4}},
      {rect(100000, -100000, 100000, 0), TileRect{100000, -100000, 100000, 0}},
      {rect(100000.4, 0, 1, 1), std::nullopt},
      {rect(0, 0, -0.4, 1), TileRect{0, 0, 0, 1}},
      {rect(0, 0, -0.6, 1), std::nullopt},
      {rect(2.5, -2.5, 1.49, 0.5), TileRect{3, -3, 1, 1}},  // halves away from zero
      {rect(0, 0, 1, "1"), std::nullopt},
      {rect(0, 0, 1, nullptr), std::nullopt},
      {rect(18446744073709551615ull, 0, 1, 1), std::nullopt},
      {{{"x", 1}, {"y", 1}, {"w", 1}}, std::nullopt},
      {ordered_json::array({1, 2, 3, 4}), std::nullopt},
  };
  for (const auto &c : cases) EXPECT_EQ(tile_rect_value(c.value), c.expected) << c.value.dump();
}

// Input that is not an array gives an empty layout, and a bad entry is dropped without affecting
// its neighbours.
TEST(TileRecords, LayoutEntriesAreCheckedAndCut) {
  EXPECT_TRUE(parse_tile_layout(ordered_json::object()).empty());
  EXPECT_TRUE(parse_tile_layout("tiles").empty());

  // The string is 250 bytes long but 249 characters, so the expected cut to 200 characters (201
  // bytes) shows that ids are measured in characters and not split inside one.
  std::string long_id(250, 'a');
  long_id.replace(0, 2, "\xC3\xA9");  // a two-byte character first: 249 characters
  ordered_json no_id = tile("x", "https://a.example/");
  no_id.erase("id");
  ordered_json number_id = tile("x", "https://a.example/");
  number_id["id"] = 7;
  ordered_json zero_clip = tile("z", "https://z.example/");
  zero_clip["clip"] = rect(5, 5, 0, 40);
  ordered_json bad_frame = tile("f", "https://f.example/");
  bad_frame["frame"] = rect(0, 0, 1, 100000.4);
  ordered_json not_true = tile("t", "https://t.example/");
  not_true["visible"] = 1;
  const ordered_json tiles = ordered_json::array({
      tile(long_id, "  https://A.example:443/a/../b?q#f \t"),
      no_id,
      number_id,
      tile("ftp", "ftp://a.example/"),
      tile("relative", "/path"),
      tile("long", "https://a.example/" + std::string(4097 - 18, 'p')),
      tile("fits", "https://a.example/" + std::string(4096 - 18, 'p')),
      tile("dup", "https://first.example/"),
      tile("dup", "https://second.example/"),
      zero_clip,
      bad_frame,
      not_true,
      "not an object",
  });
  auto layout = parse_tile_layout(tiles);
  ASSERT_EQ(layout.size(), 5u);
  EXPECT_EQ(layout[0].id, std::string("\xC3\xA9") + std::string(199, 'a'));
  // The URL comes back normalised: trimmed, host in lower case, default port removed and "/a/.."
  // resolved, with query and fragment kept.
  EXPECT_EQ(layout[0].url, "https://a.example/b?q#f");
  EXPECT_EQ(layout[0].frame, (TileRect{10, 20, 300, 200}));
  EXPECT_EQ(layout[0].clip, (TileRect{10, 20, 300, 150}));
  EXPECT_TRUE(layout[0].visible);
  EXPECT_EQ(layout[1].id, "fits");
  EXPECT_EQ(layout[2].id, "dup");
  EXPECT_EQ(layout[2].url, "https://first.example/");
  EXPECT_EQ(layout[3].id, "z");
  EXPECT_FALSE(layout[3].visible);  // zero width, although the page said visible
  EXPECT_EQ(layout[4].id, "t");
  EXPECT_FALSE(layout[4].visible);  // only the JSON value true counts
}

TEST(TileRecords, OnlyTheFirst64ElementsAreLookedAt) {
  ordered_json tiles = ordered_json::array();
  // Odd indexes from 1 to 61 give 31 tiles and the nulls between them still use up places. The
  // tile pushed next is element 64 and makes 32; the one after it is past the limit.
  for (int i = 0; i < 63; ++i)
    tiles.push_back(i % 2 ? tile("t" + std::to_string(i), "https://e.example/")
                          : ordered_json(nullptr));
  tiles.push_back(tile("last-looked-at", "https://e.example/"));
  tiles.push_back(tile("65th", "https://e.example/"));
  auto layout = parse_tile_layout(tiles);
  ASSERT_EQ(layout.size(), 32u);
  EXPECT_EQ(layout.back().id, "last-looked-at");
}

TEST(TileRecords, StateIsCompactJsonInItsOrder) {
  // The two flags differ so that swapping them would show, and the quote in the id must come out
  // escaped.
  EXPECT_EQ(
      tile_state_json({"t\"1", "https://a.example/", true, false}),
      R"({"tileId":"t\"1","url":"https://a.example/","canGoBack":true,"canGoForward":false})");
}

}  // namespace
