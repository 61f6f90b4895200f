// The request-header reader accepts and refuses exactly what the general JSON reader does, and
// reads the same values.
#include "base/request_json.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "store/store_request.hpp"

namespace quelt::store {
namespace {

using namespace frame;

// Whether the general JSON reader accepts the text, and its value.
std::optional<Json> general(std::string_view text) {
  // The last argument turns exceptions off, so a refused text comes back as a discarded value. The
  // text "null" is not discarded: it gives an optional that holds a null value, which is different
  // from nullopt.
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The ASSERT inside leaves only this helper, so a caller that loops has to look for a failure
// itself.
void expect_same(std::string_view text) {
  auto expected = general(text);
  auto doc = RequestJsonDoc::parse(text);
  ASSERT_EQ(expected.has_value(), doc.ok()) << "text: " << text << "\n"
                                            << (doc.ok() ? std::string("accepted") : doc.error());
  // When both readers refuse, `doc` holds an error and there is no root to read below.
  if (!expected) return;
  Json got = (*doc)->root().to_json();
  // Comparing the dumped text also covers member order and tells 1 from 1.0, which compare equal
  // as values.
  EXPECT_EQ(got.dump(), expected->dump()) << text;
  // Integer kinds agree too (signed for negatives, unsigned otherwise).
  EXPECT_EQ(got.type(), expected->type()) << text;
}

TEST(RequestJson, AgreesWithTheGeneralReader) {
  const char *cases[] = {
      "null", "true", "false", "0", "-0", "12", "-12", "1.5", "-1.5e3", "1E+2", "2e-2",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "1e400", "\"\"", "\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"",
      "\"\\u00e9\\u20ac\\ud83d\\ude00\"", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"", "[]",
      "{}", " [1, [2, {\"a\": [3]}], \"x\"] ", R"({"a":1,"b":2,"a":3})",
      R"({"op":"write","store":3,"writes":[{"op":"setMeta","key":"k","value":"v"}]})",
      // Refused by both.
      "", " ", "01", "-", "1.", ".5", "1e", "+1", "[1,]", "[1 2]", "{\"a\"}", "{\"a\":1,}", "{a:1}",
      "'x'", "tru", "nul", "[", "]", "{\"a\":1} x", "\"\\x\"", "\"\\u12\"", "\"\\ud800\"",
      "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"a\nb\"", "\"\x01\"", "\"\xff\"", "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\"", "NaN", "[1]]", "{\"a\":[}"};
  for (const char *c : cases) expect_same(c);
  // 127 levels is the deepest nesting the frame readers take; store_frame_test.cpp has them refuse
  // 128.
  expect_same(std::string(127, '[') + std::string(127, ']'));
}

TEST(RequestJson, RandomTextsAgree) {
  // Mutations of a realistic header: every variant is either refused by both readers or read to
  // the same value.
  const std::string base =
      R"({"op":"write","store":12,"writes":[{"op":"insertEntry","id":"e\u00e91","metaJson":"{\"a\":[1,2.5,-3]}","offset":0,"length":4,"contentHash":"h","docId":"d","entryType":"t","createdAt":1.7e12,"receiptOrder":-4}],"ids":["a","b"],"x":[true,false,null]})";
  // The bytes \xc3\xa9 form a valid character only side by side, so edits produce both good and
  // broken UTF-8.
  const char alphabet[] = "{}[]\",:0123456789-+.eE \\utrfnal\x80\xc3\xa9";
  // The fixed seed gives the same 3000 texts on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    std::string text = base;
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // Three erasures cannot empty the long base text, so the modulus is never zero.
      std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0:
          text.erase(at, 1);
          break;
        case 1:
          text.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
          break;
        default:
          text[at] = alphabet[rng() % (sizeof alphabet - 1)];
      }
    }
    expect_same(text);
    // Stops at the first disagreement, which expect_same can record but not use to leave this
    // loop.
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(RequestJson, DuplicateNamesInLargeObjects) {
  std::string text = "{";
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The text now has 102 members, two of them repeats, so 100 remain. "k5" keeps index 5 but takes
  // the later value, "last".
  text += "\"k5\":\"last\",\"k99\":true}";
  expect_same(text);
  auto doc = RequestJsonDoc::parse(text).value();
  EXPECT_EQ(doc->root().size(), 100u);
  EXPECT_EQ(doc->root().key_at(5), "k5");
  EXPECT_EQ(doc->root().value_at(5).as_string(), "last");
  // A nested large object closes before its parent grows: each keeps its own names.
  std::string nested = "{\"a\":" + text + ",\"k5\":1}";
  expect_same(nested);
}

TEST(RequestJson, RequestKeepsPayloadInPlace) {
  Json header = {{"op", "x"}};
  Bytes payload = {1, 2, 3};
  auto request = make_store_request(header, payload);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(Bytes(request->payload.begin(), request->payload.end()), payload);
  // The payload points at the last three bytes of the request's own buffer, so it can be used only
  // as long as that buffer exists.
  EXPECT_EQ(request->payload.data(), request->bytes.data() + request->bytes.size() - 3);
  // The first frame is shorter than its four-byte length; the second announces ten header bytes
  // and carries one.
  for (auto [bytes, error] : {std::pair<Bytes, std::string>{{1, 0, 0}, "store frame too short"},
                              {{10, 0, 0, 0, '1'}, "store frame truncated"}}) {
    auto r = decode_store_request(bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), error);
  }
}

}  // namespace
}  // namespace quelt::store
