/*
 * Checks the byte layout of a store frame: a four-byte little-endian header length, the JSON
 * header, then the payload, which is whatever remains. Frames are built by hand, with a length
 * that may disagree with the bytes, and given to both decoders, which must agree on values and on
 * error text. The encoder is checked against literal bytes and then by decoding its output again.
 */
#include "base/store_frame.hpp"

#include <gtest/gtest.h>

#include <string>

#include "store/store_request.hpp"

namespace quelt::store {
namespace {

using namespace frame;

// Writes `n` as given, whatever the size of `rest`, so a test can state a wrong length:
// frame_bytes(10, "123456789") announces one byte more than it has.
Bytes frame_bytes(std::uint32_t n, std::string_view rest) {
  // Each cast keeps the low eight bits, lowest byte first: 0x0102 becomes 02 01 00 00.
  Bytes b = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
             static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

Bytes frame_of(std::string_view header, std::string_view payload = "") {
  return frame_bytes(static_cast<std::uint32_t>(header.size()),
                     std::string(header) + std::string(payload));
}

// `decode_store_frame` (peer calls) and `decode_store_request` (store calls) read frames with
// the same rules and the same messages.
TEST(StoreFrame, BothReadersAgree) {
  struct Case {
    const char *name;
    Bytes input;
    std::string error_contains;  // empty: accepted
  } cases[] = {
      {"three bytes", {1, 0, 0}, "store frame too short"},
      {"empty", {}, "store frame too short"},
      {"length past the end", frame_bytes(10, "123456789"), "store frame truncated"},
      {"huge length", frame_bytes(0xFFFFFFFFu, "{}"), "store frame truncated"},
      {"empty header", frame_bytes(0, ""), "parse error"},
      {"trailing garbage in header", frame_of("{} x"), "parse error"},
      {"two values", frame_of("1 2"), "parse error"},
      {"invalid utf-8", frame_of("\"\xff\""), "UTF-8"},
      {"a NUL and junk after the value",
       {0x06, 0x00, 0x00, 0x00, 0x7b, 0x7d, 0x00, 0x78, 0x79, 0x7a, 0x50},
       "trailing characters"},
      {"a NUL inside the white space", frame_of(std::string("{} \0", 4)), "trailing characters"},
      {"a byte-order mark before the value", frame_of("\xEF\xBB\xBF{}"), "parse error"},
      {"nesting 128 deep", frame_of(std::string(128, '[') + std::string(128, ']')), "too deep"},
      {"nesting 127 deep", frame_of(std::string(127, '[') + std::string(127, ']')), ""},
      {"payload after white space", frame_of("{} \t\r\n", std::string("\0xyz", 4)), ""},
  };
  // The row with the NUL announces six header bytes, "{}", NUL and "xyz", and leaves 0x50 as
  // payload. A reader that stopped at the NUL would wrongly accept "{}".
  for (const Case &c : cases) {
    auto frame = decode_store_frame(c.input);
    auto request = decode_store_request(c.input);
    ASSERT_EQ(frame.ok(), request.ok()) << c.name;
    if (c.error_contains.empty()) {
      ASSERT_TRUE(frame.ok()) << c.name << ": " << frame.error();
      EXPECT_EQ(frame->header, request->header().to_json()) << c.name;
      EXPECT_EQ(frame->payload, Bytes(request->payload.begin(), request->payload.end())) << c.name;
      continue;
    }
    ASSERT_FALSE(frame.ok()) << c.name;
    // The two messages must match in full, even where the table gives only a part of the text.
    EXPECT_EQ(frame.error(), request.error()) << c.name;
    // Messages that begin with "store frame" are compared whole; the parsers' messages carry
    // further detail, so a fragment is looked for.
    if (c.error_contains.rfind("store frame", 0) == 0) {
      EXPECT_EQ(frame.error(), c.error_contains) << c.name;
    } else {
      EXPECT_NE(frame.error().find(c.error_contains), std::string::npos)
          << c.name << ": " << frame.error();
    }
  }
}

TEST(StoreFrame, DecodeAccepts) {
  // Length equal to the bytes after it: empty payload.
  auto a = decode_store_frame(frame_of("{\"op\":\"list\"}"));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->header["op"], "list");
  EXPECT_TRUE(a->payload.empty());

  // White space after the value inside the header; the payload follows byte for byte.
  auto b = decode_store_frame(frame_of("[1,2] \t\r\n", std::string("\0\x01\xff", 3)));
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->header, Json::parse("[1,2]"));
  // The explicit length of 3 keeps the leading NUL, which a plain C string would lose.
  EXPECT_EQ(b->payload, (Bytes{0, 1, 0xff}));

  // Non-object headers decode.
  for (const char *h : {"null", "3", "\"x\""})
    EXPECT_TRUE(decode_store_frame(frame_of(h)).ok()) << h;

  // 127 levels are accepted; brackets inside strings do not count.
  std::string deep = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(decode_store_frame(frame_of(deep)).ok());
  EXPECT_TRUE(decode_store_frame(frame_of("\"" + std::string(300, '[') + "\"")).ok());

  // A member given twice keeps its first position and its last value.
  auto d = decode_store_frame(frame_of(R"({"a":1,"b":2,"a":3})"));
  ASSERT_TRUE(d.ok());
  // The dumped text is compared because it shows the member order.
  EXPECT_EQ(d->header.dump(), R"({"a":3,"b":2})");
}

TEST(StoreFrame, Encode) {
  // A default Json is null, so the header is the four letters "null" and the payload is empty.
  EXPECT_EQ(encode_store_frame(Json()), (Bytes{4, 0, 0, 0, 'n', 'u', 'l', 'l'}));

  Json header = Json::object();
  header["z"] = "a b";
  header["a"] = {1, 2};
  // Larger than 16 bits can count, to show that the payload's size does not enter the length
  // field.
  Bytes payload(70000, 7);
  Bytes out = encode_store_frame(header, payload);
  std::string text = R"({"z":"a b","a":[1,2]})";
  ASSERT_EQ(out.size(), 4 + text.size() + payload.size());
  // The header text is 21 bytes, so the length is 21 0 0 0 and the whole frame is 4 + 21 + 70000 =
  // 70025 bytes.
  EXPECT_EQ(out[0], text.size());
  EXPECT_EQ(out[1], 0);
  // Members come out in insertion order, "z" before "a", with no added spaces.
  EXPECT_EQ(std::string(out.begin() + 4, out.begin() + 4 + text.size()), text);
  auto back = decode_store_frame(out);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->header, header);
  EXPECT_EQ(back->payload, payload);
}

}  // namespace
}  // namespace quelt::store
