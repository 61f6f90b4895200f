// A small PNG reader for the screenshot tests: the image's size and how many distinct colours
// it holds, and the share of its most common colour (a blank window is one colour).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quelt::agent::e2e {

// Filled by walking a PNG's chunks, inflating the joined image data, undoing each row's filter and
// tallying pixels by RGB value. The row length comes from the header's width and channel count, so
// unpacking waits until the walk is over. A failed check yields nullopt, never partly filled
// facts.
struct PngFacts {
  int width = 0;
  int height = 0;
  size_t colours = 0;
  double top_share = 1.0;  // share of the pixels in the most common colour
};

inline std::uint32_t be32(const std::uint8_t *p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         p[3];
}

// 8-bit RGB or RGBA, not interlaced (what the browser writes); nothing for anything else.
inline std::optional<PngFacts> read_png(const std::vector<std::uint8_t> &png) {
  static const std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (png.size() < 33 || !std::equal(kSignature, kSignature + 8, png.begin())) return std::nullopt;
  PngFacts facts;
  int channels = 0;
  std::vector<std::uint8_t> packed;
  // Each chunk has 12 bytes around its data: length, type and a trailing CRC, which is skipped
  // unread.
  for (size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = be32(&png[at]);
    if (at + 12 + length > png.size()) return std::nullopt;
    const std::string type(reinterpret_cast<const char *>(&png[at + 4]), 4);
    const std::uint8_t *data = &png[at + 8];
    if (type == "IHDR") {
      facts.width = static_cast<int>(be32(data));
      facts.height = static_cast<int>(be32(data + 4));
      if (data[8] != 8 || data[12] != 0) return std::nullopt;
      channels = data[9] == 6 ? 4 : data[9] == 2 ? 3 : 0;
      if (!channels) return std::nullopt;
    } else if (type == "IDAT") {
      // The IDAT chunks are pieces of one zlib stream, so they are joined before inflating.
      packed.insert(packed.end(), data, data + length);
    }
    at += 12 + length;
  }
  // Also catches a missing header, which leaves both sizes at zero.
  if (facts.width <= 0 || facts.height <= 0) return std::nullopt;
  const size_t stride = size_t(facts.width) * channels;
  // Each row is preceded by its filter byte: a 2x2 RGB image has stride 6 and needs 14 bytes.
  std::vector<std::uint8_t> raw((stride + 1) * facts.height);
  uLongf raw_size = raw.size();
  if (uncompress(raw.data(), &raw_size, packed.data(), packed.size()) != Z_OK ||
      raw_size != raw.size())
    return std::nullopt;
  // The row above the first one counts as zeros.
  std::vector<std::uint8_t> prev(stride, 0), line(stride);
  std::map<std::uint32_t, size_t> counts;
  for (int y = 0; y < facts.height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t *in = &raw[y * (stride + 1) + 1];
    for (size_t x = 0; x < stride; ++x) {
      const int a = x >= size_t(channels) ? line[x - channels] : 0;
      const int b = prev[x];
      const int c = x >= size_t(channels) ? prev[x - channels] : 0;
      int add = 0;
      switch (filter) {
        case 1:
          add = a;
          break;
        case 2:
          add = b;
          break;
        case 3:
          add = (a + b) / 2;
          break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          // Ties prefer left, then above: a=10, b=20, c=15 gives p=15 and distances 5, 5, 0, so c
          // is taken.
          add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          break;
      }
      // The sum wraps modulo 256, as the filters require: 250 + 10 becomes 4.
      line[x] = static_cast<std::uint8_t>(in[x] + add);
    }
    for (int x = 0; x < facts.width; ++x) {
      const std::uint8_t *px = &line[size_t(x) * channels];
      // Alpha is left out, so pixels differing only in transparency count as one colour.
      ++counts[(std::uint32_t(px[0]) << 16) | (std::uint32_t(px[1]) << 8) | px[2]];
    }
    // The decoded row becomes the reference for the next; the old buffer is fully overwritten.
    prev.swap(line);
  }
  size_t top = 0;
  for (const auto &[colour, n] : counts) top = std::max(top, n);
  facts.colours = counts.size();
  facts.top_share = double(top) / (double(facts.width) * facts.height);
  return facts;
}

}  // namespace quelt::agent::e2e
