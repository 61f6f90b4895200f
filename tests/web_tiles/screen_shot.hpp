// The whole X screen as RGB pixels (Xlib), written as a PNG file (zlib) for a person to look at.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quelt::web_tiles::testing {

// Captures the root window of an X display as packed 24-bit RGB, finds the extent of a colour in
// it and encodes it as a PNG. take_shot fills a Shot, box_of scans it through at, and write_png
// reads the same bytes directly. All of them rely on one layout: rgb holds width * height * 3
// bytes, with no padding between rows.
struct Shot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // rows top to bottom
  std::uint32_t at(int x, int y) const {
    // Neither coordinate is checked, so both must lie inside the shot. With width 4, pixel (1, 2)
    // starts at byte (2 * 4 + 1) * 3 = 27.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return (rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2];
  }
  // The smallest box holding every pixel of this colour.
  struct Box {
    int x0, y0, x1, y1;  // x1, y1 exclusive
  };
  std::optional<Box> box_of(std::uint32_t colour) const {
    std::optional<Box> box;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (at(x, y) == colour) {
          // The first match seeds the box as one pixel and later ones only widen it. Matches at
          // (3, 4) and (5, 4) give {3, 4, 6, 5}; without a match the result stays empty.
          if (!box) box = Box{x, y, x + 1, y + 1};
          box->x0 = std::min(box->x0, x);
          box->y0 = std::min(box->y0, y);
          box->x1 = std::max(box->x1, x + 1);
          box->y1 = std::max(box->y1, y + 1);
        }
    return box;
  }
};

inline std::optional<Shot> take_shot(const std::string &display_name) {
  ::Display *d = XOpenDisplay(display_name.c_str());
  if (!d) return std::nullopt;
  ::Window root = DefaultRootWindow(d);
  XWindowAttributes a;
  XGetWindowAttributes(d, root, &a);
  XImage *image = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) {
    XCloseDisplay(d);
    return std::nullopt;
  }
  Shot shot{a.width, a.height, {}};
  shot.rgb.reserve(static_cast<std::size_t>(a.width) * a.height * 3);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      // The channels are taken from fixed bits, red from 16 to 23, so this counts on a visual with
      // 0xRRGGBB pixels.
      unsigned long p = XGetPixel(image, x, y);
      shot.rgb.push_back(static_cast<std::uint8_t>((p >> 16) & 0xFF));
      shot.rgb.push_back(static_cast<std::uint8_t>((p >> 8) & 0xFF));
      shot.rgb.push_back(static_cast<std::uint8_t>(p & 0xFF));
    }
  XDestroyImage(image);
  XCloseDisplay(d);
  return shot;
}

inline void write_png(const Shot &shot, const std::string &path) {
  auto be32 = [](std::string &out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
  };
  auto chunk = [&](std::string &out, const char *type, const std::string &data) {
    // The length counts the data alone, while the checksum below covers the four type letters as
    // well.
    be32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    be32(out, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef *>(body.data()), body.size())));
  };
  std::string raw;
  for (int y = 0; y < shot.height; ++y) {
    raw.push_back('\0');
    raw.append(reinterpret_cast<const char *>(shot.rgb.data()) +
                   static_cast<std::size_t>(y) * shot.width * 3,
               static_cast<std::size_t>(shot.width) * 3);
  }
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef *>(packed.data()), &size,
            reinterpret_cast<const Bytef *>(raw.data()), raw.size(), 6);
  packed.resize(size);
  std::string ihdr;
  be32(ihdr, shot.width);
  be32(ihdr, shot.height);
  // The explicit length keeps the zero bytes, which would otherwise end the string after two.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string out = "\x89PNG\r\n\x1a\n";
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", "");
  std::ofstream(path, std::ios::binary) << out;
}

}  // namespace quelt::web_tiles::testing
