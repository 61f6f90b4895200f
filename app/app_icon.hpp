// The program's icon: PNG images at six sizes built into the executable, and the default window
// icon taken from them at start.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "framework/context.hpp"

namespace quelt::app {

struct IconImage {
  int size = 0;                       // width = height in pixels
  std::span<const std::uint8_t> png;  // a complete PNG file, 8-bit RGBA
};

// The six images, smallest first: 16, 24, 32, 48, 64 and 256 pixels.
std::span<const IconImage> app_icon_images();

// The image whose size is nearest to `wanted` (the larger one on a tie); a `wanted` of 0 or
// less counts as 32, the usual size of a large window icon.
const IconImage &nearest_icon_image(std::span<const IconImage> images, int wanted);

// Decodes a PNG file into RGBA pixels; a damaged file or one over 1024 pixels a side is refused.
Result<framework::RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

// The default window icon: the built-in image nearest to 32 pixels, as RGBA.
Result<framework::RgbaImage> load_default_window_icon();

}  // namespace quelt::app
