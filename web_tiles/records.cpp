/*
 * Reads the page's layout JSON into checked TileLayout records and writes a tile's navigation
 * state back as JSON. parse_tile_layout sends each entry's URL through tile_url and its boxes
 * through tile_rect_value, which reads every number with rect_field. A bad value comes back as
 * absent instead of as an error, and the entry holding it is skipped, so one bad tile does not
 * cost the others.
 */
#include "web_tiles/records.hpp"

#include <cmath>
#include <set>

#include "base/url/url.hpp"
#include "base/utf8_prefix.hpp"
#include "base/white_space.hpp"

namespace quelt::web_tiles {

namespace {

constexpr double kMaxMagnitude = 100000;

std::optional<std::int32_t> rect_field(const nlohmann::ordered_json &object, const char *key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  // NaN compares false with everything, so the magnitude test alone would let it through. The
  // limit applies before rounding: 100000.4 is refused.
  if (!std::isfinite(v) || std::fabs(v) > kMaxMagnitude) return std::nullopt;
  return static_cast<std::int32_t>(std::round(v));  // halves away from zero
}

}  // namespace

std::optional<TileRect> tile_rect_value(const nlohmann::ordered_json &value) {
  if (!value.is_object()) return std::nullopt;
  auto x = rect_field(value, "x");
  auto y = rect_field(value, "y");
  auto w = rect_field(value, "w");
  auto h = rect_field(value, "h");
  // The sign is tested after rounding: a width of -0.4 becomes 0 and passes, -0.5 becomes -1 and
  // is refused.
  if (!x || !y || !w || !h || *w < 0 || *h < 0) return std::nullopt;
  return TileRect{*x, *y, *w, *h};
}

std::optional<std::string> tile_url(std::string_view text) {
  auto parsed = url::parse(trim_white_space(text));
  if (!parsed.ok() || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
  return parsed->href();
}

std::vector<TileLayout> parse_tile_layout(const nlohmann::ordered_json &value) {
  std::vector<TileLayout> tiles;
  if (!value.is_array()) return tiles;
  std::set<std::string> ids;
  // Skipped entries use up the limit too: after 64 bad elements, a good 65th is not read.
  const std::size_t count = std::min(value.size(), kMaxTiles);
  for (std::size_t i = 0; i < count; ++i) {
    const auto &element = value[i];
    if (!element.is_object()) continue;
    TileLayout tile;
    // The id is cut before the duplicate test, so two ids that differ only past the limit count as
    // the same one.
    if (auto id = element.find("id"); id != element.end() && id->is_string())
      tile.id = std::string(utf8_prefix(id->get_ref<const std::string &>(), kMaxTileIdChars));
    std::optional<std::string> url;
    if (auto u = element.find("url"); u != element.end() && u->is_string() &&
                                      u->get_ref<const std::string &>().size() <= kMaxTileUrlBytes)
      url = tile_url(u->get_ref<const std::string &>());
    std::optional<TileRect> frame, clip;
    if (auto f = element.find("frame"); f != element.end()) frame = tile_rect_value(*f);
    if (auto c = element.find("clip"); c != element.end()) clip = tile_rect_value(*c);
    if (!url || !frame || !clip || tile.id.empty() || ids.count(tile.id)) continue;
    tile.url = std::move(*url);
    tile.frame = *frame;
    tile.clip = *clip;
    auto visible = element.find("visible");
    // An empty clip clears the flag but keeps the tile in the layout.
    tile.visible = visible != element.end() && visible->is_boolean() && visible->get<bool>() &&
                   clip->w > 0 && clip->h > 0;
    // Recorded only for kept tiles, so a bad entry does not block a later good one with its id.
    ids.insert(tile.id);
    tiles.push_back(std::move(tile));
  }
  return tiles;
}

nlohmann::ordered_json tile_state_value(const TileState &state) {
  nlohmann::ordered_json j;
  j["tileId"] = state.tileId;
  j["url"] = state.url;
  j["canGoBack"] = state.canGoBack;
  j["canGoForward"] = state.canGoForward;
  return j;
}

// Invalid UTF-8 is replaced, since dump would otherwise throw on it.
std::string tile_state_json(const TileState &state) {
  return tile_state_value(state).dump(-1, ' ', false,
                                      nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quelt::web_tiles
