/*
 * Checks the conversion of message bodies to bytes and of reply bytes to JSON text. A raw body is
 * viewed in place, while a JSON body goes through a Result, as a base64 string or an array of
 * integers from 0 to 255. Other JSON kinds are refused with an error naming the expected form.
 */
#include "base/ipc_body.hpp"

#include <gtest/gtest.h>

namespace quelt {
namespace {

using nlohmann::json;

TEST(IpcBody, RawBodyIsUsedWhereItLies) {
  Bytes raw = {1, 2, 3};
  BodyBytes body = ipc_body_bytes(ByteView(raw));
  // The same address shows that nothing was copied, so `raw` has to outlive `body`.
  EXPECT_EQ(body.bytes().data(), raw.data());
  EXPECT_EQ(body.bytes().size(), 3u);
  EXPECT_TRUE(ipc_body_bytes(ByteView()).bytes().empty());
}

TEST(IpcBody, JsonForms) {
  struct Case {
    json body;
    std::string expected;  // bytes, or the error text after "!"
  };
  // "AAH/" decodes to the three bytes 0, 1 and 255. The explicit length of 3 is needed because a
  // plain literal would end at its leading zero byte.
  const Case cases[] = {
      {json("AAH/"), std::string("\x00\x01\xff", 3)},
      {json(""), ""},
      {json("AAH"), "!expected base64"},
      {json("AAH/\n"), "!expected base64"},
      {json("AA\nH/"), "!expected base64"},
      {json::array({0, 1, 255}), std::string("\x00\x01\xff", 3)},
      {json::array(), ""},
      {json::array({1, 256}), "!expected a byte array"},
      {json::array({-1}), "!expected a byte array"},
      {json::array({1.5}), "!expected a byte array"},
      {json::array({1.0}), "!expected a byte array"},
      {json::array({"1"}), "!expected a byte array"},
      {json::array({nullptr}), "!expected a byte array"},
      {json::array({json::array({1})}), "!expected a byte array"},
      {json::object({{"a", 1}}), "!expected a binary frame"},
      {json(5), "!expected a binary frame"},
      {json(true), "!expected a binary frame"},
      {json(nullptr), "!expected a binary frame"},
  };
  for (const auto &c : cases) {
    auto r = ipc_body_bytes(c.body);
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(r.ok()) << c.body.dump();
      EXPECT_EQ(r.error(), c.expected.substr(1)) << c.body.dump();
    } else {
      ASSERT_TRUE(r.ok()) << c.body.dump() << ": " << r.error();
      EXPECT_EQ(as_text(r->bytes()), c.expected) << c.body.dump();
    }
  }
}

TEST(IpcBody, ArrayParsedFromTextKeepsIntegerKinds) {
  // Parsed integers are unsigned or signed by sign; fractions are never bytes.
  EXPECT_TRUE(ipc_body_bytes(json::parse("[0,255]")).ok());
  // This equals 0 and 2e0 equals 2, both in byte range, but they parse as floating point, which is
  // refused whatever the value.
  EXPECT_FALSE(ipc_body_bytes(json::parse("[-0.0]")).ok());
  EXPECT_FALSE(ipc_body_bytes(json::parse("[2e0]")).ok());
}

TEST(IpcBody, ReplyIsAJsonStringOfBase64) {
  Bytes bytes = {0, 1, 255};
  // The result carries its own quotes, so it is complete JSON text, even for no bytes.
  EXPECT_EQ(bytes_to_json_base64(bytes), "\"AAH/\"");
  EXPECT_EQ(bytes_to_json_base64({}), "\"\"");
  EXPECT_EQ(json::parse(bytes_to_json_base64(bytes)), json("AAH/"));
}

}  // namespace
}  // namespace quelt
