/*
 * Embeds six PNG files in the program at assembly time and turns one of them into RGBA pixels when
 * the window icon is needed. The begin and end symbols around each file become a span, so the
 * table of images refers to the embedded bytes and copies nothing. load_default_window_icon runs
 * the whole path: table, nearest size, libpng decode. A decode failure comes back as an error, not
 * an exception.
 */
#include "app/app_icon.hpp"

#include <png.h>

#include <array>
#include <cstdlib>
#include <string>

// The PNG files are assembled into the program's read-only data, each between two symbols.
#define QUELT_ICON(n)                      \
  ".section .rodata\n"                     \
  ".balign 16\n"                           \
  "quelt_icon_" #n                         \
  "_begin:\n"                              \
  ".incbin \"" QUELT_ICON_DIR "/quelt-" #n \
  ".png\"\n"                               \
  "quelt_icon_" #n                         \
  "_end:\n"                                \
  ".previous\n"
// Each size here needs its pair of symbols declared below and a row in app_icon_images; the three
// lists must agree, or the link fails or an image is never offered.
__asm__(QUELT_ICON(16) QUELT_ICON(24) QUELT_ICON(32) QUELT_ICON(48) QUELT_ICON(64) QUELT_ICON(256));
#undef QUELT_ICON

extern "C" {
extern const std::uint8_t quelt_icon_16_begin[], quelt_icon_16_end[];
extern const std::uint8_t quelt_icon_24_begin[], quelt_icon_24_end[];
extern const std::uint8_t quelt_icon_32_begin[], quelt_icon_32_end[];
extern const std::uint8_t quelt_icon_48_begin[], quelt_icon_48_end[];
extern const std::uint8_t quelt_icon_64_begin[], quelt_icon_64_end[];
extern const std::uint8_t quelt_icon_256_begin[], quelt_icon_256_end[];
}

namespace quelt::app {
namespace {

constexpr std::uint32_t kLargestSide = 1024;
constexpr int kLargeIconSize = 32;

// The end symbol stands just past the last byte, so the difference is the file's exact length.
std::span<const std::uint8_t> between(const std::uint8_t *begin, const std::uint8_t *end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::span<const IconImage> app_icon_images() {
  // Static, because the returned span points into this array after the function has ended.
  static const std::array<IconImage, 6> images = {{
      {16, between(quelt_icon_16_begin, quelt_icon_16_end)},
      {24, between(quelt_icon_24_begin, quelt_icon_24_end)},
      {32, between(quelt_icon_32_begin, quelt_icon_32_end)},
      {48, between(quelt_icon_48_begin, quelt_icon_48_end)},
      {64, between(quelt_icon_64_begin, quelt_icon_64_end)},
      {256, between(quelt_icon_256_begin, quelt_icon_256_end)},
  }};
  return images;
}

// The list must not be empty, as the search starts from its first image. With the built-in sizes,
// 40 is 8 away from both 32 and 48 and gives 48; 100 is 36 from 64 and 156 from 256 and gives 64.
const IconImage &nearest_icon_image(std::span<const IconImage> images, int wanted) {
  if (wanted <= 0) wanted = kLargeIconSize;
  const IconImage *best = &images.front();
  for (const IconImage &image : images) {
    const int distance = std::abs(image.size - wanted);
    const int best_distance = std::abs(best->size - wanted);
    if (distance < best_distance || (distance == best_distance && image.size > best->size))
      best = &image;
  }
  return *best;
}

Result<framework::RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
    return make_error(std::string("not a PNG image: ") + image.message);
  // Checked from the header before the pixel buffer is sized, so a decoded image takes at most
  // 1024 * 1024 * 4 bytes, 4 MiB.
  if (image.width == 0 || image.height == 0 || image.width > kLargestSide ||
      image.height > kLargestSide) {
    png_image_free(&image);
    return make_error("the PNG image's size is out of range");
  }
  image.format = PNG_FORMAT_RGBA;
  framework::RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without gaps, which matches the size reserved above.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    return make_error("the PNG image is damaged: " + message);
  }
  return out;
}

Result<framework::RgbaImage> load_default_window_icon() {
  return decode_png_rgba(nearest_icon_image(app_icon_images(), kLargeIconSize).png);
}

}  // namespace quelt::app
