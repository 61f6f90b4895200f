// The records of web tiles: the page's tile layout as `web_tiles_layout` reports it (read into
// checked TileLayout records), the framing verdicts and the navigation state of a tile that the
// shell reports back to the page.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::web_tiles {

// A rectangle in the main page's CSS pixels, relative to its viewport. A parsed one never has
// a negative width or height, and no field's magnitude exceeds 100000.
struct TileRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  bool operator==(const TileRect &) const = default;
};

// One tile as the page reports it.
struct TileLayout {
  std::string id;   // 1 to 200 characters, unique within a layout
  std::string url;  // normalised absolute http or https URL
  TileRect frame;   // the iframe's box (compared, never used for placement)
  TileRect clip;    // its visible part, where the native view goes
  bool visible = false;
  bool operator==(const TileLayout &) const = default;
};

enum class FramingVerdict : std::uint8_t { Allowed = 0, Blocked = 1, Unknown = 2 };

// The navigation state of an overlaid tile, reported to the page.
struct TileState {
  std::string tileId;
  std::string url;  // at most 4096 characters
  bool canGoBack = false;
  bool canGoForward = false;
};

inline constexpr std::size_t kMaxTiles = 64;
inline constexpr std::size_t kMaxTileIdChars = 200;
inline constexpr std::size_t kMaxTileUrlBytes = 4096;
inline constexpr std::size_t kMaxStateUrlChars = 4096;

// A JSON object with numbers `x`, `y`, `w`, `h` (finite, magnitude at most 100000), rounded
// halves away from zero; nothing when a key is missing or bad, or `w` or `h` rounds negative.
std::optional<TileRect> tile_rect_value(const nlohmann::ordered_json &value);

// The tile URL of a layout entry: trimmed of white space, parsed as an absolute URL, kept
// (normalised) only when its scheme is http or https.
std::optional<std::string> tile_url(std::string_view text);

// The tiles of the `tiles` argument: not an array gives none; only the first 64 elements are
// looked at; entries without id, URL, frame or clip, and later entries of an id already kept,
// are left out. Never fails.
std::vector<TileLayout> parse_tile_layout(const nlohmann::ordered_json &value);

// {"tileId":..,"url":..,"canGoBack":..,"canGoForward":..}, and its compact JSON text.
nlohmann::ordered_json tile_state_value(const TileState &state);
std::string tile_state_json(const TileState &state);

}  // namespace quelt::web_tiles
