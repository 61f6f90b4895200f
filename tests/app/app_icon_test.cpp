// The program's built-in icon images and the choice of the default window icon.
#include "app/app_icon.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quelt::app {
namespace {

// Runs the built-in icons through the PNG decoder and checks how an image is picked by size. The
// images come in ascending size, and the other tests rely on that order: index 0 is the 16 pixel
// image and index 2 the 32 pixel one that serves as window icon. Input that cannot be decoded
// gives an error result.
TEST(AppIcon, SixSquareRgbaImagesDecodeAtTheirSize) {
  const auto images = app_icon_images();
  ASSERT_EQ(images.size(), 6u);
  const int sizes[] = {16, 24, 32, 48, 64, 256};
  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(images[i].size);
    EXPECT_EQ(images[i].size, sizes[i]);
    const auto png = images[i].png;
    // The header chunk: 8 bits per channel, colour type 6 (RGBA).
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);
    auto decoded = decode_png_rgba(png);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->width, static_cast<std::uint32_t>(sizes[i]));
    EXPECT_EQ(decoded->height, static_cast<std::uint32_t>(sizes[i]));
    EXPECT_EQ(decoded->rgba.size(), std::size_t(sizes[i]) * sizes[i] * 4);
    // A drawn image: a (nearly) transparent corner outside the rounded square, an opaque middle.
    EXPECT_LT(decoded->rgba[3], 32);
    // Row size/2 times the width, plus column size/2, times 4 bytes per pixel. For 16 pixels that
    // is (8 * 16 + 8) * 4 = 544, and the alpha byte lies 3 further.
    const std::size_t middle = (std::size_t(sizes[i] / 2) * sizes[i] + sizes[i] / 2) * 4;
    EXPECT_EQ(decoded->rgba[middle + 3], 255);
  }
}

TEST(AppIcon, TheNearestImageIsChosen) {
  const auto images = app_icon_images();
  // Zero and negative wishes fall back to 32. A tie goes to the larger image: 20 is 4 away from
  // both 16 and 24 and gives 24.
  struct Case {
    int wanted, chosen;
  } cases[] = {{0, 32},  {-5, 32}, {32, 32},  {1, 16},    {20, 24},  {28, 32},
               {40, 48}, {56, 64}, {100, 64}, {160, 256}, {999, 256}};
  for (const Case &c : cases)
    EXPECT_EQ(nearest_icon_image(images, c.wanted).size, c.chosen) << c.wanted;
}

TEST(AppIcon, DamagedImagesAreRefused) {
  const auto good = app_icon_images()[0].png;
  // The first half still has the PNG signature, so the decoder must notice the missing data
  // further on.
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<std::uint8_t> not_png = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
  EXPECT_FALSE(decode_png_rgba(truncated).ok());
  EXPECT_FALSE(decode_png_rgba(not_png).ok());
  EXPECT_FALSE(decode_png_rgba({}).ok());
}

TEST(AppIcon, TheDefaultWindowIconIsTheImageOf32Pixels) {
  auto icon = load_default_window_icon();
  ASSERT_TRUE(icon.ok()) << icon.error();
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  EXPECT_EQ(icon->rgba, decode_png_rgba(app_icon_images()[2].png)->rgba);
}

}  // namespace
}  // namespace quelt::app
